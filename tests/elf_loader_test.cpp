// The loader accepts the project's executables and refuses every other file
// with one line that names what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "elf_image.h"
#include "guest.h"
#include "run_command.h"
#include "temp_dir.h"

namespace kivtest {
namespace {

// Offsets in a 32-bit ELF header and program header.
constexpr size_t kClass = 4, kData = 5, kType = 16, kMachine = 18, kEntry = 24, kPhoff = 28;
// Offsets of p_type, p_offset, p_vaddr and p_filesz within one 32-bit ELF program header entry.
constexpr size_t kPhType = 0, kPhOffset = 4, kPhVaddr = 8, kPhFilesz = 16;

// Reads a 32-bit field at byte offset `at` in host byte order; memcpy lets `at` be unaligned.
uint32_t get32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void put32(std::string& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
void put16(std::string& b, size_t at, uint16_t v) {
  std::memcpy(b.data() + at, &v, 2);
}
// Byte offset of program header `index`, taken from e_phoff in the file itself at 32 bytes per
// entry, e.g. e_phoff 52 and index 1 give 84.
size_t phdr(const std::string& b, int index) {
  return get32(b, kPhoff) + 32 * index;
}

// A new program header table at the end of the file: `count` one-page
// loadable segments, one page apart.
void many_segments(std::string& b, uint16_t count) {
  // e_phnum, the count of program header entries, sits at offset 44 of a 32-bit ELF header.
  constexpr size_t kPhnum = 44;
  // Rounds the size up to a multiple of 4 so the new table starts aligned, e.g. 4097 becomes 4100.
  b.resize((b.size() + 3) & ~size_t{3});
  put32(b, kPhoff, static_cast<uint32_t>(b.size()));
  put16(b, kPhnum, count);
  // Each entry is a PT_LOAD (type 1) with file size 0, memory size 16 and read flag 4, placed
  // 0x2000 apart so no two segments share a page.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t header[8] = {1, 0, 0x10000000 + i * 0x2000, 0, 0, 16, 4, 0x1000};
    b.append(reinterpret_cast<const char*>(header), sizeof header);
  }
}

TEST(ElfLoader, LoadsTheProgram) {
  kiv::ElfImage image = kiv::load_elf_image(kPanedeckPath);
  EXPECT_EQ(image.entry, 0x400000u);
  ASSERT_GE(image.segments.size(), 2u);
  EXPECT_EQ(image.segments[0].prot, kiv::kProtRead | kiv::kProtExec);
  EXPECT_EQ(image.segments[1].prot, kiv::kProtRead);
  EXPECT_EQ(image.symbols.address_of("_start"), 0x400000u);
}

// One damaged-file case: `damage` edits a copy of the good program in place, and `message` must
// appear somewhere in the LoadError text.
struct Refusal {
  const char* name;
  std::function<void(std::string&)> damage;
  const char* message;
};

TEST(ElfLoader, RefusesWhatItCannotRunAndSaysWhy) {
  const std::string good = read_file(kPanedeckPath);
  // Several cases lean on the good file's layout: segment 1 is the read-only one (see
  // LoadsTheProgram), so moving the entry to its address leaves it outside any executable segment;
  // 0x400800 lies on the page 0x400000 to 0x400fff that segment 0 starts on; and 65 segments is
  // one past the limit of 64.
  const Refusal cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "not an ELF file"},
      {"text", [](std::string& b) { b = "#!/bin/sh\necho hello\n"; }, "not an ELF file"},
      {"cut in the header", [](std::string& b) { b.resize(40); }, "truncated ELF header"},
      {"cut in the segments", [](std::string& b) { b.resize(0x1100); }, "truncated"},
      {"64-bit", [](std::string& b) { b[kClass] = 2; }, "64-bit"},
      {"big-endian", [](std::string& b) { b[kData] = 2; }, "big-endian"},
      {"foreign machine", [](std::string& b) { put16(b, kMachine, 62); }, "machine 62, not i386"},
      {"shared object", [](std::string& b) { put16(b, kType, 3); }, "shared object"},
      {"relocatable", [](std::string& b) { put16(b, kType, 1); }, "relocatable"},
      {"interpreter", [](std::string& b) { put32(b, phdr(b, 1) + kPhType, 3); },
       "dynamically linked"},
      {"segment at 0", [](std::string& b) { put32(b, phdr(b, 0) + kPhVaddr, 0); },
       "outside the program area"},
      {"segment in the kernel's range",
       [](std::string& b) { put32(b, phdr(b, 1) + kPhVaddr, 0xc0000000); },
       "outside the program area"},
      {"file size above memory size",
       [](std::string& b) { put32(b, phdr(b, 0) + kPhFilesz, 0x100000); },
       "file size exceeds memory size"},
      {"segment past the end", [](std::string& b) { put32(b, phdr(b, 0) + kPhOffset, 0x7fff0000); },
       "extends past the end of the file"},
      {"overlapping segments", [](std::string& b) { put32(b, phdr(b, 1) + kPhVaddr, 0x400800); },
       "share a page"},
      {"entry in read-only data",
       [](std::string& b) { put32(b, kEntry, get32(b, phdr(b, 1) + kPhVaddr)); },
       "is not in an executable segment"},
      {"program headers elsewhere", [](std::string& b) { put32(b, kPhoff, 0x7ffffff0); },
       "program header table"},
      {"too many loadable segments", [](std::string& b) { many_segments(b, 65); },
       "more than 64 loadable segments"},
  };
  TempDir dir;
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so damage never accumulates between cases.
    std::string bytes = good;
    c.damage(bytes);
    auto path = dir / "program";
    write_file(path, bytes);
    try {
      // Only a LoadError passes; a normal return records a failure, and any other exception fails
      // the test.
      kiv::load_elf_image(path.string());
      ADD_FAILURE() << "accepted";
    } catch (const kiv::LoadError& e) {
      // A substring match, so each case fixes only the telling phrase.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Feeds kivhost a text file, a missing path, a directory and its own executable; each must end
// with status 125 and one stderr line.
TEST(ElfLoader, KivhostRefusesInOneLine) {
  TempDir dir;
  write_file(dir / "notes.txt", "not a program\n");
  for (std::string path : {(dir / "notes.txt").string(), (dir / "missing").string(),
                           dir.path().string(), std::string(kKivhostPath)}) {
    SCOPED_TRACE(path);
    CommandResult r = run_command({kKivhostPath, path});
    EXPECT_EQ(r.status, 125);
    // rfind with position 0 can only match at the start, so this checks that stderr begins with
    // "kivhost: PATH: ".
    EXPECT_EQ(r.err.rfind("kivhost: " + path + ": ", 0), 0u) << r.err;
    // Exactly one newline means the refusal fits on one line with nothing else printed.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace kivtest
