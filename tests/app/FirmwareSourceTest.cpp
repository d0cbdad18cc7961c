// Which container the program takes at start-up, what it logs on the way, and
// that its temporary copies are made safely and never left behind.
#include <unistd.h>

#include <cstring>
#include <random>
#include <streambuf>

#include "FakeReaders.h"
#include "base/FW_Language.h"
#include "base/FW_Messages.h"
#include "firmware/FW_AttachMarker.h"
#include "platform/ProgramFiles.h"

namespace rf::test {
namespace {

// A stream over bytes in memory that holds no buffer of its own, so that
// every read the search makes reaches it and is counted.
class TCountingBuffer : public std::streambuf {
public:
  // Holds only a reference, so the vector must outlive the buffer; the test declares the file
  // before the buffer over it.
  explicit TCountingBuffer(const std::vector<uint8_t>& data) : data_(data) {}
  // Counts calls to xsgetn and underflow; uflow reaches underflow and so counts once per character
  // taken.
  int Reads = 0;

protected:
  // One call counts as one read, however many bytes it copies; at or past the end it copies
  // nothing and returns 0, which the stream takes as end of file.
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    ++Reads;
    // Clamps to what is left: 10 asked with 4 left gives 4, and nothing left gives 0 rather than a
    // negative count.
    const std::streamsize take = std::max<std::streamsize>(0, std::min<std::streamsize>(count, Size() - pos_));
    if (take > 0) std::memcpy(out, data_.data() + pos_, static_cast<size_t>(take));
    pos_ += take;
    return take;
  }
  // Peeks without moving; since no get area is ever set, the stream comes back here for every
  // single character it reads, and each of those calls is counted.
  int_type underflow() override {
    ++Reads;
    return pos_ < Size() ? traits_type::to_int_type(static_cast<char>(data_[static_cast<size_t>(pos_)]))
                         : traits_type::eof();
  }
  // With no get area the base uflow cannot take a character, so this one advances pos_ itself
  // after underflow's peek, and stays put at end of file.
  int_type uflow() override {
    const int_type c = underflow();
    if (c != traits_type::eof()) ++pos_;
    return c;
  }
  // Works from the start, the current position or the end; any target below 0 or past Size() fails
  // with -1 and leaves pos_ as it was. With 100 bytes, at 90, an offset of +20 gives 110 and
  // fails, while exactly 100 is allowed. The open mode is ignored.
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const std::streamsize base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? pos_ : Size();
    if (base + offset < 0 || base + offset > Size()) return pos_type(off_type(-1));
    pos_ = base + offset;
    return pos_type(pos_);
  }
  // An absolute position is an offset from the beginning, so it goes through the same bounds
  // check.
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }

private:
  std::streamsize Size() const { return static_cast<std::streamsize>(data_.size()); }
  const std::vector<uint8_t>& data_;
  std::streamsize pos_ = 0;
};

// Tests over the scripted reader list, so start-up never waits on real readers.
class FirmwareSource : public TFakeFormTest {
protected:
  // The marker of an attached container as the program looks for it.
  static std::vector<uint8_t> Marker() {
    // Copied into a vector so it can be appended to a hand-built program file.
    const TAttachMarker marker = BuildAttachMarker();
    return std::vector<uint8_t>(marker.begin(), marker.end());
  }
  // Patches the three length bytes of the header fwattach wrote behind a
  // 100,000-byte program (the marker sits at 100,000).
  void PatchAttachedLength(uint32_t length) {
    // The header follows the 16-byte marker: one kind byte at 100,016, then the length at 100,017
    // to 100,019, most significant byte first. 61,439 (0x00EFFF) is written as 00 EF FF; bits
    // above the lowest 24 are dropped.
    std::vector<uint8_t> bytes = ReadBytes(ProgramFile());
    bytes[100017] = static_cast<uint8_t>(length >> 16);
    bytes[100018] = static_cast<uint8_t>(length >> 8);
    bytes[100019] = static_cast<uint8_t>(length);
    WriteBytes(ProgramFile(), bytes);
  }
};

TEST_F(FirmwareSource, CommandLineFileIsTakenAsGiven) {
  // No exit code means a window run that goes on; the log keeps the name as it was given, and a
  // file read in place needs no temporary copy.
  EXPECT_EQ(Start({Local(Container100(), "fw.bin")}), std::nullopt);
  EXPECT_TRUE(LoggedInOrder({"FW File = fw.bin", "FW Ver = 1.00", "FW VID = F1A9", "FW PID = 3A10"}));
  EXPECT_FALSE(Logged("No firmware file found, using attached file."));
  EXPECT_TRUE(Form().FirmwareUsable);
  EXPECT_EQ(Form().ProductName, "Vantor 310 F");
  EXPECT_EQ(Form().TempFirmwareFile, "");
  EXPECT_TRUE(TempCopies().empty());
}

TEST_F(FirmwareSource, CommandLineNameIsAlsoLookedForBesideTheProgram) {
  fs::copy_file(Container100(), ProgramDir() + "mine.bin");
  // The name does not resolve from the current folder, so the program's folder is tried, and the
  // log shows the full path it found.
  Start({"mine.bin"});  // not in the current folder
  EXPECT_TRUE(Logged("FW File = " + ProgramDir() + "mine.bin"));
  EXPECT_TRUE(Logged("FW Ver = 1.00"));
}

// In normal mode a named file that is missing leads to the search of the program's folder, which
// finds the valid container there.
TEST_F(FirmwareSource, MissingCommandLineFileFallsBackToTheFolderInNormalMode) {
  fs::copy_file(Container100(), ProgramDir() + "beside.bin");
  Start({"missing.bin"});
  EXPECT_TRUE(LoggedInOrder({"Checking FW file: " + ProgramDir() + "beside.bin", "FW file is valid",
                             "FW File = " + ProgramDir() + "beside.bin"}));
}

TEST_F(FirmwareSource, SilentModeTakesNothingButTheNamedFile) {
  // Missing, and present but not a container: no other source is tried, even
  // with a valid container beside the program.
  fs::copy_file(Container101(), ProgramDir() + "beside.bin");
  // Zeros of the same length as a container (61,568, as in the header at 537), so length alone
  // must not make a file valid.
  WriteBytes(Dir() + "broken.bin", std::vector<uint8_t>(61568, 0));
  for (const std::string named : {"missing.bin", "broken.bin"}) {
    SCOPED_TRACE(named);
    InitLog(Dir() + "log.txt");
    EXPECT_EQ(Start({named, "/s"}), kExitFirmwareUnusable);
    EXPECT_TRUE(LoggedInOrder({"FW File = ", "Unable to load FW file", "Silent mode", "Halt."}));
    // Halt must end the log: nothing may follow it in a silent run that gives up.
    EXPECT_EQ(LogTexts().back(), "Halt.");
    EXPECT_FALSE(Logged("Checking FW file: " + ProgramDir() + "beside.bin"));
    EXPECT_TRUE(view_.Messages.empty());
    // Each case needs a fresh form; InitLog at the top of the loop starts the next log.
    Close();
  }
}

TEST_F(FirmwareSource, FolderSearchTakesTheFirstValidEntryInFileSystemOrder) {
  // Only the two containers are valid; a directory named .bin, a zero-filled .bin and files of
  // other extensions must not be chosen.
  WriteBytes(ProgramDir() + "broken.bin", std::vector<uint8_t>(1000, 0));
  fs::copy_file(Container100(), ProgramDir() + "old.BIN");
  fs::copy_file(Container101(), ProgramDir() + "new.bin");
  fs::create_directory(ProgramDir() + "folder.bin");
  WriteBytes(ProgramDir() + "notes.txt", {1, 2, 3});
  WriteBytes(ProgramDir() + "x.bin.bak", {1, 2, 3});

  // What the file system lists, and so what the search must have done.
  std::vector<std::string> expected;
  std::string chosen;
  // The expected lines are built from the folder's own listing rather than a fixed order, since
  // directory order differs between file systems; every entry before the first real container is
  // expected to be found not valid.
  for (const std::string& name : FolderEntries(ProgramDir(), ".bin")) {
    expected.push_back("Checking FW file: " + ProgramDir() + name);
    if (name == "old.BIN" || name == "new.bin") {
      expected.push_back("FW file is valid");
      chosen = ProgramDir() + name;
      break;
    }
    expected.push_back("File is not valid");
  }
  // Without a valid container in the listing the comparison would test a search that found
  // nothing.
  ASSERT_FALSE(chosen.empty());
  expected.push_back("FW File = " + chosen);

  Start({});
  std::vector<std::string> searched;
  // Keeps only the search's own lines, so other start-up lines cannot upset the comparison.
  for (const std::string& line : LogTexts())
    if (line.rfind("Checking FW file: ", 0) == 0 || line == "FW file is valid" || line == "File is not valid" ||
        line.rfind("FW File = ", 0) == 0)
      searched.push_back(line);
  EXPECT_EQ(searched, expected);
}

TEST_F(FirmwareSource, AttachedContainerWithoutRecordShowsTheContainersOwnName) {
  ASSERT_TRUE(Attach(ProgramFile(), Container100()));
  Start({});
  // The first free name in the empty temporary folder.
  const std::string copy = TempDir() + "TMP00000.tmp";
  EXPECT_EQ(Form().TempFirmwareFile, copy);
  EXPECT_EQ(Form().Firmware->Data, ReadBytes(Container100()));
  // Read once, the copy has no name any more: a kill leaves nothing behind.
  EXPECT_TRUE(TempCopies().empty());
  ASSERT_TRUE(Form().TempFirmwareCopy);
  EXPECT_TRUE(Form().TempFirmwareCopy->Held());
  EXPECT_TRUE(LoggedInOrder({"No firmware file found, using attached file.", "FW File = " + copy, "FW Ver = 1.00"}));
  EXPECT_FALSE(Logged("No attached firmware file found, using internal file."));
  EXPECT_EQ(Form().ProductName, "Vantor 310 F");
  // 255 is what the form holds when no information record is attached.
  EXPECT_EQ(Form().InterfaceMode, 255);
  // Closing lets the held copy go; the check after it shows nothing is left.
  Close();
  EXPECT_TRUE(TempCopies().empty());
}

TEST_F(FirmwareSource, AttachedInformationRecordNamesTheProductAndInterfaceMode) {
  ASSERT_TRUE(Attach(ProgramFile(), Container100(), {"--product", "Special Reader", "--mode", "2"}));
  Start({});
  EXPECT_EQ(Form().ProductName, "Special Reader");
  EXPECT_EQ(Form().InterfaceMode, 2);
  // The texts must exist before the subtitle can be read.
  ASSERT_TRUE(view_.Texts);
  EXPECT_NE(view_.Texts->SubTitle.find("<b>Special Reader</b>"), std::string::npos);
  EXPECT_NE(view_.Texts->SubTitle.find("<b>1.00</b>"), std::string::npos);
}

// A product name is text: markup in it adds no line, colour or link to the
// subtitle.
TEST_F(FirmwareSource, ProductNameEntersTheSubtitleAsText) {
  ASSERT_TRUE(Attach(ProgramFile(), Container100(), {"--product", "X</b><br><c:clRed>Fake<a>link</a>"}));
  Start({});
  ASSERT_TRUE(view_.Texts);
  // Only the angle brackets are dropped and every other character stays: "X</b><br>" becomes
  // "X/bbr", and the whole name becomes "X/bbrc:clRedFakealink/a".
  EXPECT_EQ(view_.Texts->SubTitle,
            FormatText(LangText(msgSubtitle), {"X/bbrc:clRedFakealink/a", "1.00"}));
}

TEST_F(FirmwareSource, AttachedContainersTheSearchMustNotFind) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Each case builds on a 100,000-byte program written by the loop, so Attach places the marker at
  // 100,000.
  const Case cases[] = {
      {"length 61,439", [this] {
         ASSERT_TRUE(Attach(ProgramFile(), Container100()));
         // One byte below the 61,440 minimum.
         PatchAttachedLength(61439);
       }},
      {"length beyond the end of the file", [this] {
         ASSERT_TRUE(Attach(ProgramFile(), Container100()));
         // One past the 61,568 bytes of the container that follows the header.
         PatchAttachedLength(61568 + 1);
       }},
      {"marker off a 16-byte boundary", [this] {
         // 100,008 bytes put the marker 8 bytes off a 16-byte boundary; the header and container
         // behind it are otherwise well formed.
         WriteBytes(ProgramFile(), std::vector<uint8_t>(100008, 0x5A));
         AppendBytes(ProgramFile(), Marker());
         AppendBytes(ProgramFile(), {0x00, 0x00, 0xF0, 0x80});  // kind 0, length 61,568
         AppendBytes(ProgramFile(), ReadBytes(Container100()));
       }},
      {"marker less than 61,440 bytes before the end", [this] {
         ASSERT_TRUE(Attach(ProgramFile(), Container100()));
         std::vector<uint8_t> bytes = ReadBytes(ProgramFile());
         // Leaves 61,439 bytes from the marker's start to the end of the file.
         bytes.resize(100000 + 61439);
         WriteBytes(ProgramFile(), bytes);
       }},
      {"unknown header kind", [this] {
         ASSERT_TRUE(Attach(ProgramFile(), Container100()));
         std::vector<uint8_t> bytes = ReadBytes(ProgramFile());
         // Kind 0 is the one the hand-built header at 537 uses; 2 is not accepted.
         bytes[100016] = 2;
         WriteBytes(ProgramFile(), bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitLog(Dir() + "log.txt");
    // Rewritten each time because the previous case changed the file.
    WriteBytes(ProgramFile(), std::vector<uint8_t>(100000, 0x5A));
    c.make();
    // No file is named and the folder holds none, so the attached container is tried and then the
    // internal one, which gives 1.01.
    Start({});
    EXPECT_TRUE(LoggedInOrder({"No firmware file found, using attached file.",
                               "No attached firmware file found, using internal file.", "FW Ver = 1.01"}));
    // Only the internal copy is held while the program runs (it has no name
    // any more), and nothing of the failed attached copy is left.
    EXPECT_TRUE(TempCopies().empty());
    ASSERT_TRUE(Form().TempFirmwareCopy);
    EXPECT_TRUE(Form().TempFirmwareCopy->Held());
    EXPECT_EQ(Form().ProductName, "Vantor 310 F");
    EXPECT_EQ(Form().InterfaceMode, 255);
    Close();
    EXPECT_TRUE(TempCopies().empty());
  }
}

TEST_F(FirmwareSource, AttachedSearchReadsAProgramOfMegabytesInFewReads) {
  // A 16-byte walk would read a 2.3 MB program 140,000 times.
  std::vector<uint8_t> program(2300000);
  // A fixed seed makes the same program on every run.
  std::mt19937 random(7);
  for (uint8_t& byte : program) byte = static_cast<uint8_t>(random());
  WriteBytes(ProgramFile(), program);
  ASSERT_TRUE(Attach(ProgramFile(), Container100()));
  const std::vector<uint8_t> attached = ReadBytes(ProgramFile());
  const std::vector<uint8_t> container = ReadBytes(Container100());

  // Both the search that finds a container and the one that must read to the end without finding
  // one have to stay under the read limit.
  for (const bool withContainer : {true, false}) {
    SCOPED_TRACE(withContainer ? "attached" : "nothing attached");
    const std::vector<uint8_t>& file = withContainer ? attached : program;
    TCountingBuffer buffer(file);
    std::istream stream(&buffer);
    uint32_t length = 0;
    std::string name;
    uint8_t mode = 0;
    // On success the stream is left at the first byte of the container, which the read below
    // relies on.
    EXPECT_EQ(FindAttachedFirmware(stream, &length, &name, &mode), withContainer);
    // 2,300,000 bytes in 16-byte steps would be about 143,750 reads, far above 100.
    EXPECT_LT(buffer.Reads, 100);
    if (withContainer) {
      EXPECT_EQ(length, container.size());
      std::vector<uint8_t> found(length);
      stream.read(reinterpret_cast<char*>(found.data()), length);
      EXPECT_EQ(found, container);
    }
  }
}

TEST_F(FirmwareSource, AttachedContainerThatIsNotValidIsUsedAllTheSame) {
  WriteBytes(Dir() + "zeros.bin", std::vector<uint8_t>(61568, 0));
  ASSERT_TRUE(Attach(ProgramFile(), Dir() + "zeros.bin"));
  // The attached container is taken even though it is not valid, so the silent run ends unusable
  // instead of falling back to the internal one.
  EXPECT_EQ(Start({"/s"}), kExitFirmwareUnusable);
  EXPECT_TRUE(LoggedInOrder({"No firmware file found, using attached file.", "FW file is not valid", "Halt."}));
  EXPECT_FALSE(Logged("No attached firmware file found, using internal file."));
  EXPECT_FALSE(Form().FirmwareUsable);
  Close();
  EXPECT_TRUE(TempCopies().empty());
}

TEST_F(FirmwareSource, InternalContainerThatCannotBeReadLeavesTheFirmwareUnusable) {
  TMainEnvironment env = Environment({});
  // The resource cannot be read at all.
  env.ReadResource = [](const std::string&, std::vector<uint8_t>&) { return false; };
  // A window run still starts; only the firmware is unusable.
  EXPECT_EQ(StartWith(std::move(env)), std::nullopt);
  EXPECT_TRUE(LoggedInOrder({"No attached firmware file found, using internal file.", "FW File = ",
                             "Unable to load FW file"}));
  EXPECT_FALSE(Form().FirmwareUsable);
  // With no firmware the view is given no target version: 0.0.
  EXPECT_EQ(view_.TargetMajor, 0);
  EXPECT_EQ(view_.TargetMinor, 0);
  EXPECT_TRUE(TempCopies().empty());
}

TEST_F(FirmwareSource, TemporaryCopyNeverReusesAnExistingNameOrLink) {
  WriteBytes(TempDir() + "TMP00000.tmp", {'k', 'e', 'e', 'p'});
  WriteBytes(Dir() + "victim", {'v'});
  // One link to a file that exists and one that points at nothing: opening either name would write
  // through the link.
  fs::create_symlink(Dir() + "victim", TempDir() + "TMP00001.tmp");
  fs::create_symlink(Dir() + "nowhere", TempDir() + "TMP00002.tmp");
  ASSERT_TRUE(Attach(ProgramFile(), Container100()));
  Start({});
  // The copy skips the plain file and both links and takes the next free name.
  EXPECT_EQ(Form().TempFirmwareFile, TempDir() + "TMP00003.tmp");
  EXPECT_EQ(Form().Firmware->Data, ReadBytes(Container100()));
  Close();
  EXPECT_EQ(ReadBytes(TempDir() + "TMP00000.tmp"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(ReadBytes(Dir() + "victim"), (std::vector<uint8_t>{'v'}));
  EXPECT_TRUE(fs::is_symlink(TempDir() + "TMP00002.tmp"));
  // The dangling link was not followed, so its target was never created.
  EXPECT_FALSE(fs::exists(Dir() + "nowhere"));
  // The copy's own name is gone once the program has closed.
  EXPECT_FALSE(fs::exists(TempDir() + "TMP00003.tmp"));
}

// The copy of the internal container loses its name as soon as it has been
// read, and every way the program ends lets it go.
TEST_F(FirmwareSource, NoTemporaryCopyOutlivesTheProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> parameters;
    std::function<void()> readers;
    std::optional<int> exitCode;
    // Makes the internal resource a DFU image, so the firmware is unusable.
    bool useDfuImage = false;
  };
  const Case cases[] = {
      {"silent, nothing to update", {"/s"}, [] { AddFakeReader({.Name = "R 00 00", .FwMinor = 1}); }, kExitOK},
      {"silent, no device", {"/s"}, [] {}, kExitNoDevice},
      {"silent, update failed", {"/s"}, [] { AddFakeReader({.Name = "R 00 00"}); }, kExitUpdateFailed},
      {"silent, unusable firmware", {"/s"}, [] {}, kExitFirmwareUnusable, true},
      {"no-wait", {"/nw"}, [] {}, std::nullopt},
      {"window closed", {}, [] {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    // Readers are added before the form is created so the first scan sees them.
    c.readers();
    // A fresh view per case, so the no-wait check reads this run's end.
    view_ = TRecordingView();
    TMainEnvironment env = Environment(c.parameters);
    if (c.useDfuImage)
      env.ReadResource = [](const std::string&, std::vector<uint8_t>& data) {
        data = ReadBytes(DfuImage());
        return true;
      };
    EXPECT_EQ(StartWith(std::move(env)), c.exitCode);
    // Checked straight after start-up: by then the copy has already lost its name.
    EXPECT_TRUE(TempCopies().empty());
    ASSERT_TRUE(Form().TempFirmwareCopy);
    if (!c.exitCode && c.parameters == std::vector<std::string>{"/nw"}) {
      // Four timer ticks let the no-wait run finish and end with kExitNoWait.
      for (int tick = 0; tick < 4; ++tick) Tick();
      EXPECT_EQ(view_.Ended, kExitNoWait);
    }
    Close();
    EXPECT_TRUE(TempCopies().empty());
  }
}

}  // namespace
}  // namespace rf::test
