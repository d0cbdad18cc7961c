#include "app/FW_FirmwareSource.h"

#include <filesystem>
#include <fstream>

#include "base/FW_Format.h"
#include "base/FW_Log.h"
#include "firmware/FW_AttachMarker.h"
#include "platform/Files.h"
#include "platform/ProgramFiles.h"

namespace rf {
namespace {

constexpr char kBinExtension[] = ".bin";

std::filesystem::path PathFromUtf8(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// Reads length bytes from the stream's position.
bool ReadStream(std::istream& stream, uint32_t length, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::vector<char> buffer(kAttachReadChunk);
  uint32_t left = length;
  while (left > 0) {
    const uint32_t chunk = left < buffer.size() ? left : static_cast<uint32_t>(buffer.size());
    stream.read(buffer.data(), chunk);
    if (static_cast<uint32_t>(stream.gcount()) != chunk) return false;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + chunk);
    left -= chunk;
  }
  return true;
}

// The folder search: the first entry "*.bin" of the program folder that is a
// valid container, in the order the file system lists them.
std::string SearchProgramFolder(const std::string& programFolder) {
  for (const std::string& entry : FolderEntries(programFolder, kBinExtension)) {
    const std::string path = programFolder + entry;
    Log("Checking FW file: " + path);
    if (IsValidFirmwareFile(path)) {
      Log("FW file is valid");
      return path;
    }
    Log("File is not valid");
  }
  return std::string();
}

}  // namespace

bool ExtractAttachedFirmware(const std::string& programFile, TTempCopy& copy, std::string& productName,
                             uint8_t& interfaceMode) {
  std::vector<uint8_t> container;
  bool read = false;
  {
    std::ifstream program(PathFromUtf8(programFile), std::ios::binary);
    uint32_t length = 0;
    if (program.is_open() && FindAttachedFirmware(program, &length, &productName, &interfaceMode))
      read = ReadStream(program, length, container);
  }
  if (!read || !copy.Create(TempFolder(), container.data(), container.size())) {
    // A record read before the copy failed does not describe the container in use.
    productName.clear();
    interfaceMode = kAttachNoInterfaceMode;
    return false;
  }
  return true;
}

bool ExtractInternalFirmware(const TResourceReader& readResource, TTempCopy& copy) {
  std::vector<uint8_t> container;
  if (!readResource || !readResource(kDefaultFirmwareResource, container) || container.empty()) return false;
  return copy.Create(TempFolder(), container.data(), container.size());
}

TFirmwareFound FindFirmware(const TFirmwareSearch& search) {
  TFirmwareFound found;
  const std::string programFolder = FolderOf(search.ProgramFile);

  if (!search.CommandLineFile.empty()) {
    if (FileExists(search.CommandLineFile) && IsValidFirmwareFile(search.CommandLineFile)) {
      found.FileName = search.CommandLineFile;
      found.Source = "command-line";
      return found;
    }
    const std::string besideProgram = programFolder + search.CommandLineFile;
    if (FileExists(besideProgram) && IsValidFirmwareFile(besideProgram)) {
      found.FileName = besideProgram;
      found.Source = "command-line";
      return found;
    }
    // Silent mode never falls back to another container than the one asked for.
    if (search.Silent) return found;
  }

  found.FileName = SearchProgramFolder(programFolder);
  if (!found.FileName.empty()) {
    found.Source = "program-folder";
    return found;
  }

  Log("No firmware file found, using attached file.");
  auto copy = std::make_shared<TTempCopy>();
  if (ExtractAttachedFirmware(search.ProgramFile, *copy, found.ProductName, found.InterfaceMode)) {
    found.FileName = found.TempFile = copy->Path();
    found.TempCopy = std::move(copy);
    found.Source = "attached";
    return found;
  }

  Log("No attached firmware file found, using internal file.");
  if (ExtractInternalFirmware(search.ReadResource, *copy)) {
    found.FileName = found.TempFile = copy->Path();
    found.TempCopy = std::move(copy);
    found.Source = "internal";
  }
  return found;
}

TFirmwareLoad LoadFirmwareLogged(TFirmware& firmware, const std::string& fileName) {
  TFirmwareLoad result;
  if (!firmware.LoadFromFile(fileName)) {
    Log("Unable to load FW file");
    return result;
  }
  if (!firmware.Parse()) {
    Log("FW file is not valid");
    return result;
  }
  result.Parsed = true;
  Log("FW Ver = " + FirmwareVersionText(firmware.VersionMajor, firmware.VersionMinor));
  Log("FW VID = " + IntToHex(firmware.VendorId, 4));
  for (uint16_t productId : firmware.ProductIds) Log("FW PID = " + IntToHex(productId, 4));
  if (firmware.Kind == kFwKindUpdate)
    result.Usable = !firmware.ProductIds.empty();
  else
    Log("Invalid firmware type");
  return result;
}

}  // namespace rf
