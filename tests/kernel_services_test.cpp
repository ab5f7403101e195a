// kivhost's kernel services as a program sees them through its wrappers:
// files in the root, streamed writes, anonymous memory, and bad pointers
// that get an error result instead of harming the host.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "guest.h"
#include "kernel.h"
#include "kiv/calls.h"
#include "layout.h"
#include "temp_dir.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

// Each test gets a new temporary root holding data.txt (11 bytes) and a guest whose traps are
// served by a real kiv::Kernel on that root.
class KernelServices : public ::testing::Test {
 protected:
  KernelServices() : kernel(guest.machine(), {dir.path().string(), true, nullptr}) {
    // From here on, the guest's calls trap into this kernel.
    guest.use_handler(&kernel);
    write_file(dir / "data.txt", "hello world");
  }
  // The result comes back signed, so negative errno values compare directly.
  int32_t call(std::string_view f, std::initializer_list<uint32_t> args) {
    return guest.call_int(f, args);
  }

  // These are declared before kernel so that both exist when the constructor hands it the
  // directory and guest.machine(); destruction runs in reverse order.
  TempDir dir;
  Guest guest;
  kiv::Kernel kernel;
};

TEST_F(KernelServices, ReadsAndSeeksFiles) {
  int32_t fd = call("open", {guest.str("/data.txt"), 0});
  ASSERT_GE(fd, 3);
  uint32_t buf = guest.alloc(16);
  EXPECT_EQ(call("read", {static_cast<uint32_t>(fd), buf, 5}), 5);
  EXPECT_EQ(guest.read_string(buf), "hello");
  // Seeking to 6 from the start skips "hello ", so the next read gets the 5 bytes of "world" and
  // the one after reaches the end with 0.
  EXPECT_EQ(call("lseek", {static_cast<uint32_t>(fd), 6, 0}), 6);
  EXPECT_EQ(call("read", {static_cast<uint32_t>(fd), buf, 16}), 5);
  EXPECT_EQ(call("read", {static_cast<uint32_t>(fd), buf, 16}), 0);
  EXPECT_EQ(call("close", {static_cast<uint32_t>(fd)}), 0);
  EXPECT_EQ(call("close", {static_cast<uint32_t>(fd)}), -EBADF);
  EXPECT_EQ(call("open", {guest.str("missing"), 0}), -ENOENT);
  EXPECT_EQ(call("access", {guest.str("data.txt"), 0}), 0);
  // access reports failure as -1, where open gives a negated errno.
  EXPECT_EQ(call("access", {guest.str("missing"), 0}), -1);
  // Descriptor 1 is the console, which has no position to seek.
  EXPECT_EQ(call("lseek", {1, 0, 0}), -ESPIPE);
}

TEST_F(KernelServices, WritesFilesWholeAndThroughDescriptors) {
  uint32_t text = guest.str("replaced");
  // writefile replaces the whole file and returns 0, not a count.
  EXPECT_EQ(call("writefile", {guest.str("data.txt"), text, 8}), 0);
  EXPECT_EQ(read_file(dir / "data.txt"), "replaced");
  int32_t fd = call("creat", {guest.str("new.txt")});
  ASSERT_GE(fd, 3);
  EXPECT_EQ(call("write", {static_cast<uint32_t>(fd), text, 3}), 3);
  call("close", {static_cast<uint32_t>(fd)});
  // Only 3 of the 8 bytes at text were written.
  EXPECT_EQ(read_file(dir / "new.txt"), "rep");
}

TEST_F(KernelServices, StreamedWritingAppearsOnlyAtTheEnd) {
  int32_t h = call("kivfs_stream_begin", {guest.str("streamed.txt")});
  ASSERT_GT(h, 0);
  EXPECT_EQ(call("kivfs_stream_write", {static_cast<uint32_t>(h), guest.str("abc"), 3}), 3);
  EXPECT_EQ(call("kivfs_stream_write", {static_cast<uint32_t>(h), guest.str("def"), 3}), 3);
  // Nothing appears under the final name until kivfs_stream_end, however much was written before.
  EXPECT_FALSE(fs::exists(dir / "streamed.txt"));
  EXPECT_EQ(call("kivfs_stream_end", {static_cast<uint32_t>(h)}), 0);
  EXPECT_EQ(read_file(dir / "streamed.txt"), "abcdef");
  // An ended handle and one never issued both give -EBADF.
  EXPECT_EQ(call("kivfs_stream_end", {static_cast<uint32_t>(h)}), -EBADF);
  EXPECT_EQ(call("kivfs_stream_write", {99, guest.str("x"), 1}), -EBADF);
}

TEST_F(KernelServices, Directories) {
  uint32_t buf = guest.alloc(64);
  EXPECT_EQ(call("mkdir", {guest.str("d")}), 0);
  EXPECT_EQ(call("chdir", {guest.str("d")}), 0);
  // The result counts the NUL: "/d" is 2 characters plus 1, so a 2-byte buffer gets -ERANGE.
  EXPECT_EQ(call("getcwd", {buf, 64}), 3);
  EXPECT_EQ(guest.read_string(buf), "/d");
  EXPECT_EQ(call("getcwd", {buf, 2}), -ERANGE);
  EXPECT_EQ(call("chdir", {guest.str("..")}), 0);
  EXPECT_EQ(call("rmdir", {guest.str("d")}), 0);
  EXPECT_EQ(call("unlink", {guest.str("data.txt")}), 0);
  EXPECT_FALSE(fs::exists(dir / "data.txt"));
}

TEST_F(KernelServices, BadPointersGetAnErrorResult) {
  int32_t fd = call("open", {guest.str("data.txt"), 0});
  // A read into _start would store into code, so it must fail before storing anything.
  uint32_t text = guest.symbol("_start");  // mapped, but read-only
  uint32_t edge = guest.at_edge("abcd");   // the next page is unmapped
  std::string long_path(5000, 'a');
  const std::vector<uint8_t> code = guest.read(text, 64);
  EXPECT_EQ(call("write", {1, 0x10, 4}), -EFAULT);
  // at_edge puts the 4 bytes against the unmapped page, so a fifth byte crosses into it.
  EXPECT_EQ(call("write", {1, edge, 5}), -EFAULT);  // runs off the mapped page
  EXPECT_EQ(call("read", {static_cast<uint32_t>(fd), text, 4}), -EFAULT);
  EXPECT_EQ(call("read", {static_cast<uint32_t>(fd), edge, 5}), -EFAULT);
  EXPECT_EQ(call("open", {0x10, 0}), -EFAULT);
  EXPECT_EQ(call("open", {edge, 0}), -EFAULT);  // no NUL before the unmapped page
  // The 5000-byte path is mapped and terminated, so the failure comes from its length alone.
  EXPECT_EQ(call("open", {guest.str(long_path), 0}), -ENAMETOOLONG);
  EXPECT_EQ(call("writefile", {guest.str("bad.txt"), 0x10, 4}), -EFAULT);
  EXPECT_FALSE(fs::exists(dir / "bad.txt"));
  EXPECT_EQ(call("getcwd", {text, 64}), -EFAULT);
  EXPECT_EQ(guest.read(text, 64), code) << "the text is unchanged";
}

TEST_F(KernelServices, AnonymousMemory) {
  const uint32_t rw = 3, anonymous = 0x22, none = static_cast<uint32_t>(-1);
  // 5000 bytes round up to two 4096-byte pages (8192 bytes), all zero and writable up to a + 8191.
  uint32_t a = guest.call("mmap", {0, 5000, rw, anonymous, none, 0});
  EXPECT_GE(a, kiv::layout::kMmapBase);
  EXPECT_EQ(guest.memory().protection(a + 8191), kiv::kProtRead | kiv::kProtWrite);
  EXPECT_EQ(guest.read(a, 8192), std::vector<uint8_t>(8192, 0));
  uint32_t b = guest.call("mmap", {0, 4096, rw, anonymous, none, 0});
  EXPECT_EQ(b, a + 8192);
  EXPECT_EQ(call("munmap", {a, 5000}), 0);
  EXPECT_EQ(guest.memory().protection(a), -1);
  EXPECT_EQ(call("munmap", {a, 5000}), -EINVAL);
  EXPECT_EQ(guest.call("mmap", {0, 4096, rw, anonymous, none, 0}), a);  // the hole is reused
  // 300 << 20 bytes is 300 MiB, past the byte cap.
  EXPECT_EQ(guest.call("mmap", {0, 300u << 20, rw, anonymous, none, 0}),
            static_cast<uint32_t>(-ENOMEM));  // beyond the cap
  // A mapping without the anonymous flags that names descriptor 3 is refused with -ENODEV.
  EXPECT_EQ(guest.call("mmap", {0, 4096, rw, 0x02, 3, 0}), static_cast<uint32_t>(-ENODEV));
  // With 0x10 added, the requested address is taken as given, and asking for it again while it is
  // mapped gives -EINVAL.
  EXPECT_EQ(guest.call("mmap", {0x50000000, 4096, rw, anonymous | 0x10, none, 0}), 0x50000000u);
  EXPECT_EQ(guest.call("mmap", {0x50000000, 4096, rw, anonymous | 0x10, none, 0}),
            static_cast<uint32_t>(-EINVAL));  // taken
}

// Mappings are counted as well as their bytes: single pages run out at 256.
TEST_F(KernelServices, AnonymousMemoryIsLimitedTo256Mappings) {
  const uint32_t rw = 3, anonymous = 0x22, none = static_cast<uint32_t>(-1);
  std::vector<uint32_t> pages;
  for (int i = 0; i < 256; ++i) {
    pages.push_back(guest.call("mmap", {0, 4096, rw, anonymous, none, 0}));
    ASSERT_GE(pages.back(), kiv::layout::kMmapBase) << "mapping " << i;
  }
  EXPECT_EQ(guest.call("mmap", {0, 4096, rw, anonymous, none, 0}), static_cast<uint32_t>(-ENOMEM));
  // Freeing one page, the eighth, makes room for exactly one more, and that one lands in the freed
  // hole.
  EXPECT_EQ(call("munmap", {pages[7], 4096}), 0);
  EXPECT_EQ(guest.call("mmap", {0, 4096, rw, anonymous, none, 0}), pages[7]);
}

TEST_F(KernelServices, SleepsOnAVirtualClockInFastMode) {
  EXPECT_EQ(call("usleep", {16666}), 0);
  EXPECT_EQ(call("sleep", {2}), 0);
  // 16666 µs plus 2 s gives 16,666,000 ns + 2,000,000,000 ns = 2,016,666,000 ns on the virtual
  // clock.
  EXPECT_EQ(kernel.virtual_ns, 2016666000u);
}

TEST_F(KernelServices, UnknownCallsAnswerNotImplemented) {
  // Numbers go straight to dispatch with six zero arguments; KIV_CALL_SPAWN, a named call, also
  // answers -ENOSYS here.
  for (uint32_t number : {0u, 7u, 200u, 1000u, 0xffffffffu, uint32_t{KIV_CALL_SPAWN}}) {
    EXPECT_EQ(kernel.dispatch({number, 0, 0, 0, 0, 0, 0}), -ENOSYS) << number;
  }
}

}  // namespace
}  // namespace kivtest
