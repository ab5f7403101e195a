/*
 * Opens a file by path, hands it to libelf and checks it in order: identification and header, then
 * each program header, then the layout of the loadable segments, and only then the symbols. Every
 * refusal is a LoadError with a one-line reason, and two scope guards release the descriptor and
 * the libelf handle on every return or throw. Segment bytes are copied out of the raw file, so the
 * returned ElfImage no longer needs the file. Symbol reading refuses nothing: sections and entries
 * it cannot read are skipped.
 */
#include "elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "guest_memory.h"
#include "layout.h"
#include "text_format.h"

namespace kiv {

namespace {

// Closes the descriptor when load_elf_image returns or throws; a failed open leaves fd negative,
// and nothing is closed.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// Lets ElfHandle call elf_end on scope exit, so each LoadError thrown after elf_begin still frees
// the libelf descriptor.
struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

const char* type_name(unsigned type) {
  switch (type) {
    case ET_REL:
      return "a relocatable object file";
    case ET_DYN:
      return "a shared object or position-independent executable";
    case ET_CORE:
      return "a core dump";
    default:
      return "not an executable";
  }
}

// Real executables have a handful of loadable segments. Each becomes a
// mapping in the emulator, whose cost grows with the number of mappings
// (and which gives up past a few thousand), so a file with many more is
// refused before anything is mapped.
constexpr size_t kMaxSegments = 64;

// Translates each PF_ flag to its Prot bit independently; a segment with none of the three flags
// gets kProtNone.
int segment_prot(uint32_t flags) {
  int prot = 0;
  if (flags & PF_R) prot |= kProtRead;
  if (flags & PF_W) prot |= kProtWrite;
  if (flags & PF_X) prot |= kProtExec;
  return prot;
}

// The checks go from general to specific so the message names the first thing wrong. The class is
// tested before elf32_getehdr, which would fail on a 64-bit file and hide the clearer 64-bit
// message.
void check_header(Elf* e) {
  if (elf_kind(e) != ELF_K_ELF) {
    size_t size = 0;
    const char* raw = elf_rawfile(e, &size);
    // A file that starts with the ELF magic but that libelf still will not treat as ELF is too
    // short for a header, so it is reported as truncated rather than as not ELF.
    bool magic = raw && size >= SELFMAG && std::memcmp(raw, ELFMAG, SELFMAG) == 0;
    throw LoadError(magic ? "truncated ELF header" : "not an ELF file");
  }
  size_t ident_size = 0;
  const char* ident = elf_getident(e, &ident_size);
  if (!ident || ident_size < EI_NIDENT) throw LoadError("truncated ELF header");
  if (ident[EI_CLASS] == ELFCLASS64)
    throw LoadError("a 64-bit ELF file; kiv programs are 32-bit i386 executables");
  if (ident[EI_CLASS] != ELFCLASS32) throw LoadError("unknown ELF class");
  if (ident[EI_DATA] != ELFDATA2LSB)
    throw LoadError("a big-endian ELF file; i386 is little-endian");
  const Elf32_Ehdr* eh = elf32_getehdr(e);
  if (!eh) throw LoadError("truncated ELF header");
  if (eh->e_machine != EM_386)
    throw LoadError(strprintf("built for ELF machine %u, not i386 (3)", unsigned{eh->e_machine}));
  if (eh->e_type != ET_EXEC)
    throw LoadError(strprintf("%s, not a static executable", type_name(eh->e_type)));
}

// Both ends are computed in 64 bits so they cannot wrap: a segment at vaddr 0xfffff000 with memsz
// 0x2000 ends at 0x100001000, which fails the limit check instead of wrapping to 0x1000.
Segment read_segment(const GElf_Phdr& ph, size_t index, const char* file, size_t file_size) {
  if (ph.p_filesz > ph.p_memsz)
    throw LoadError(strprintf("segment %zu: file size exceeds memory size", index));
  if (uint64_t{ph.p_offset} + ph.p_filesz > file_size)
    throw LoadError(strprintf("truncated: segment %zu extends past the end of the file", index));
  uint64_t end = uint64_t{ph.p_vaddr} + ph.p_memsz;
  if (ph.p_vaddr < layout::kImageBase || end > layout::kImageLimit)
    throw LoadError(
        strprintf("segment %zu at 0x%08x-0x%08llx lies outside the program area 0x%08x-0x%08x",
                  index, static_cast<uint32_t>(ph.p_vaddr), static_cast<unsigned long long>(end),
                  layout::kImageBase, layout::kImageLimit - 1));
  Segment s{static_cast<uint32_t>(ph.p_vaddr),
            static_cast<uint32_t>(ph.p_memsz),
            segment_prot(static_cast<uint32_t>(ph.p_flags)),
            {}};
  // Only p_filesz bytes are copied; the offset range was checked against file_size above.
  s.bytes.assign(file + ph.p_offset, file + ph.p_offset + ph.p_filesz);
  return s;
}

// Pairs are compared by whole pages. Example: a ends at 0x1800 (ceiling 0x2000) and b starts at
// 0x1c00 (floor 0x1000); 0x2000 <= 0x1000 fails and so does the reverse test, so they share a page
// and the file is refused.
void check_layout(const std::vector<Segment>& segments, uint32_t entry) {
  if (segments.empty()) throw LoadError("no loadable segments");
  for (size_t i = 0; i < segments.size(); ++i) {
    for (size_t j = i + 1; j < segments.size(); ++j) {
      const Segment& a = segments[i];
      const Segment& b = segments[j];
      // Protection is per page, so segments may not share one.
      bool apart = layout::page_ceil(uint64_t{a.vaddr} + a.memsz) <= layout::page_floor(b.vaddr) ||
                   layout::page_ceil(uint64_t{b.vaddr} + b.memsz) <= layout::page_floor(a.vaddr);
      if (!apart) throw LoadError("two loadable segments share a page");
    }
  }
  for (const Segment& s : segments) {
    // Checking entry >= vaddr first keeps entry - vaddr from wrapping in unsigned arithmetic.
    if ((s.prot & kProtExec) && entry >= s.vaddr && entry - s.vaddr < s.memsz) return;
  }
  throw LoadError(strprintf("entry point 0x%08x is not in an executable segment", entry));
}

// The raw file, the header count and the table itself must all be readable before any entry is
// read.
void read_program_headers(Elf* e, ElfImage& image) {
  const char* file = nullptr;
  size_t file_size = 0;
  file = elf_rawfile(e, &file_size);
  size_t count = 0;
  if (!file || elf_getphdrnum(e, &count) != 0 || !elf32_getphdr(e))
    throw LoadError("truncated or damaged program header table");
  for (size_t i = 0; i < count; ++i) {
    // A copy: the table in the file need not be aligned for direct access.
    GElf_Phdr ph;
    if (!gelf_getphdr(e, static_cast<int>(i), &ph))
      throw LoadError("truncated or damaged program header table");
    switch (ph.p_type) {
      case PT_INTERP:
      case PT_DYNAMIC:
        throw LoadError("a dynamically linked executable; kiv programs are static");
      case PT_TLS:
        throw LoadError("thread-local storage is not supported");
      case PT_LOAD:
        // Empty PT_LOAD entries are dropped before the limit check, so they neither count toward
        // kMaxSegments nor reach check_layout.
        if (ph.p_memsz == 0) break;
        // Checked before the push, so the 65th non-empty segment is refused.
        if (image.segments.size() == kMaxSegments)
          throw LoadError(strprintf("more than %zu loadable segments", kMaxSegments));
        image.segments.push_back(read_segment(ph, i, file, file_size));
        break;
      default:
        break;
    }
  }
  GElf_Ehdr eh;
  if (!gelf_getehdr(e, &eh)) throw LoadError("truncated ELF header");
  image.entry = static_cast<uint32_t>(eh.e_entry);
  // Runs on the final segment list, so a file without any non-empty PT_LOAD is refused here.
  check_layout(image.segments, image.entry);
}

// Symbols are a help for fault reports and tests; a damaged table is skipped.
void read_symbols(Elf* e, SymbolTable& table) {
  // Headers and symbols are read as copies (gelf_*): the file's tables
  // need not be aligned for direct access.
  for (Elf_Scn* scn = elf_nextscn(e, nullptr); scn; scn = elf_nextscn(e, scn)) {
    GElf_Shdr sh;
    // Only SHT_SYMTAB sections are read; sections of any other type are skipped.
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data || !data->d_buf) continue;
    // Integer division drops a partial trailing entry.
    size_t count = data->d_size / sizeof(Elf32_Sym);
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      // A failed read ends this section only; later symbol sections are still read.
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) break;
      int type = GELF_ST_TYPE(sym.st_info);
      // Undefined symbols, and types other than function, object or untyped, are left out.
      if (sym.st_shndx == SHN_UNDEF ||
          (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE))
        continue;
      const char* name = elf_strptr(e, sh.sh_link, sym.st_name);
      if (name && *name)
        table.add({name, static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size)});
    }
  }
  // Called once, after every section has been added.
  table.finish();
}

}  // namespace

ElfImage load_elf_image(const std::string& path) {
  FdCloser fd{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) throw LoadError(strprintf("cannot open: %s", std::strerror(errno)));
  struct stat st;
  // Refuses directories, pipes and devices before libelf reads anything.
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw LoadError("not a regular file");
  // libelf needs elf_version before elf_begin will work.
  if (elf_version(EV_CURRENT) == EV_NONE) throw LoadError("the ELF library cannot be used");
  ElfHandle e(elf_begin(fd.fd, ELF_C_READ, nullptr));
  if (!e) throw LoadError(strprintf("cannot read as ELF: %s", elf_errmsg(-1)));
  check_header(e.get());
  ElfImage image;
  read_program_headers(e.get(), image);
  read_symbols(e.get(), image.symbols);
  return image;
}

}  // namespace kiv
