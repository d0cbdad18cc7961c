// Which firmware container the program uses at start-up: the file named on
// the command line, else the first valid ".bin" file in the program's folder,
// else a container attached to the program's own file, else the internal
// container. Every decision goes to the log. Also the loading of a chosen file
// with the log lines that start-up and the "Load firmware file" dialog share.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/FW_Firmware.h"
#include "platform/Files.h"

namespace rf {

// The program resource that holds the internal container.
inline constexpr char kDefaultFirmwareResource[] = "DEFAULTFIRMWARE";

// Reads a raw-data resource of the program by name.
using TResourceReader = std::function<bool(const std::string& name, std::vector<uint8_t>& data)>;

// Where the start-up search looks.
struct TFirmwareSearch {
  std::string CommandLineFile;   // FileName of the command line; empty when none
  bool Silent = false;
  std::string ProgramFile;       // the program's own executable file
  TResourceReader ReadResource;  // where the internal container comes from
};

// What the search found.
struct TFirmwareFound {
  // The file to load. Empty only in silent mode, when the command line names
  // a file that is missing or not a valid container, or when the internal
  // container could not be written out.
  std::string FileName;
  // The temporary copy of an attached or the internal container (then the
  // same as FileName); empty when the file is loaded from where it is.
  std::string TempFile;
  // Holds that copy: it is deleted when the last owner lets it go, or with
  // the process, however the process ends.
  std::shared_ptr<TTempCopy> TempCopy;
  // From an attached container's information record: "" and 255 without one.
  std::string ProductName;
  uint8_t InterfaceMode = 255;
  // Where it came from: "command-line", "program-folder", "attached",
  // "internal"; empty when nothing was found.
  std::string Source;
};

// The search, in its order, with its log lines.
TFirmwareFound FindFirmware(const TFirmwareSearch& search);

// Copies the container attached to programFile into a new temporary copy; the
// information record, when there is one, sets productName and interfaceMode.
// False (and no file left behind) when there is no usable attached container
// or the copy fails.
bool ExtractAttachedFirmware(const std::string& programFile, TTempCopy& copy, std::string& productName,
                             uint8_t& interfaceMode);

// Writes the internal container into a new temporary copy. False (and no file
// left behind) when the resource is missing or the copy cannot be written.
bool ExtractInternalFirmware(const TResourceReader& readResource, TTempCopy& copy);

// Outcome of loading a container file into the firmware object.
struct TFirmwareLoad {
  bool Parsed = false;  // loaded and parsed: Kind is 1 or 2
  bool Usable = false;  // an update container (kind 2) that names a product id
};

// LoadFromFile and Parse, logging "Unable to load FW file" or "FW file is not
// valid" on failure, else the version, vendor id and product id lines, and
// "Invalid firmware type" for a container that is not of kind 2.
TFirmwareLoad LoadFirmwareLogged(TFirmware& firmware, const std::string& fileName);

}  // namespace rf
