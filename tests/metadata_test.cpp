// The command and package records as the system's tools find them in the
// built executable: each alone in its section, byte for byte, read-only,
// after the read-only data and inside the read-only loadable segment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <map>
#include <string>

#include "guest.h"

namespace kivtest {
namespace {

struct Section {
  uint32_t address, size, align, flags;
  std::string bytes;
};

// Maps each section's name to its address, size, alignment, flags and contents, reading the file
// as 32-bit ELF through libelf; a section without data keeps empty bytes.
std::map<std::string, Section> read_sections(const char* path) {
  std::map<std::string, Section> out;
  elf_version(EV_CURRENT);
  int fd = open(path, O_RDONLY);
  Elf* e = elf_begin(fd, ELF_C_READ, nullptr);
  size_t names = 0;
  elf_getshdrstrndx(e, &names);
  for (Elf_Scn* scn = elf_nextscn(e, nullptr); scn; scn = elf_nextscn(e, scn)) {
    const Elf32_Shdr* sh = elf32_getshdr(scn);
    Elf_Data* data = elf_getdata(scn, nullptr);
    Section s{sh->sh_addr, sh->sh_size, sh->sh_addralign, sh->sh_flags, {}};
    if (data && data->d_buf) s.bytes.assign(static_cast<const char*>(data->d_buf), data->d_size);
    // A repeated name keeps the last section's values.
    out[elf_strptr(e, names, sh->sh_name)] = s;
  }
  elf_end(e);
  close(fd);
  return out;
}

TEST(Metadata, RecordsAreByteForByteInTheirSections) {
  auto sections = read_sections(kPanedeckPath);
  ASSERT_TRUE(sections.count(".kivos.cmdmeta"));
  ASSERT_TRUE(sections.count(".kivos.pkgmeta"));
  const Section& cmd = sections[".kivos.cmdmeta"];
  const Section& pkg = sections[".kivos.pkgmeta"];
  // Explicit lengths keep the embedded NUL bytes, where a literal alone would stop at the first
  // one.
  EXPECT_EQ(cmd.bytes, std::string("KCMD\x01\0\0\0Open compositor panedeck.\0panedeck\0\0", 44));
  EXPECT_EQ(pkg.bytes, std::string("KPKG\x01\0\0\0panedeck\0003\0\0", 20));
  EXPECT_EQ(cmd.size, 44u);
  EXPECT_EQ(pkg.size, 20u);
  EXPECT_EQ(cmd.align, 32u);
  EXPECT_EQ(pkg.align, 4u);
  for (const Section* s : {&cmd, &pkg}) {
    // SHF_ALLOC alone: neither SHF_WRITE nor SHF_EXECINSTR.
    EXPECT_EQ(s->flags, uint32_t{SHF_ALLOC});  // allocated, not writable, not code
  }
  EXPECT_EQ(cmd.address % 32, 0u);
  // The command record starts on a 32-byte boundary at or past the end of .rodata, and the package
  // record follows it.
  EXPECT_GE(cmd.address, sections[".rodata"].address + sections[".rodata"].size);
  EXPECT_GE(pkg.address, cmd.address + cmd.size);
}

TEST(Metadata, RecordsLieInTheReadOnlySegment) {
  Guest guest;
  auto sections = read_sections(kPanedeckPath);
  for (const char* name : {".rodata", ".kivos.cmdmeta", ".kivos.pkgmeta"}) {
    // The addresses come from the file; read-only protection in the guest's memory shows where the
    // loader put them.
    EXPECT_EQ(guest.memory().protection(sections[name].address), kiv::kProtRead) << name;
  }
  // The text starts 8 bytes into the command record.
  EXPECT_EQ(guest.read_string(sections[".kivos.cmdmeta"].address + 8), "Open compositor panedeck.");
}

}  // namespace
}  // namespace kivtest
