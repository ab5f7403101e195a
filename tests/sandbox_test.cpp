// The program's file system stays inside its root whatever the path or the
// links in it say, and files are replaced whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "sandbox.h"
#include "temp_dir.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

// base/outside holds what the program must never reach; base/root is its root.
class SandboxTest : public ::testing::Test {
 protected:
  // dir is declared before outside and root, so it is built first and these initializers can use
  // its path. The links cover each escape route: an absolute link to the secret, a relative link
  // that climbs out of the root, a link to the whole outside directory, and, from sub, a chain of
  // .. that reaches far above any real depth.
  SandboxTest() : outside(dir / "outside"), root(dir / "root") {
    fs::create_directories(outside / "deeper");
    fs::create_directories(root / "sub");
    write_file(outside / "secret.txt", "secret");
    write_file(root / "inside.txt", "inside");
    fs::create_symlink(outside / "secret.txt", root / "link_abs");
    fs::create_symlink("../outside/secret.txt", root / "link_rel");
    fs::create_symlink(outside, root / "link_dir");
    fs::create_symlink("../../../../..", root / "sub" / "link_up");
    sandbox = std::make_unique<kiv::Sandbox>(root.string());
  }

  // The contents of what the program opens, or "" when it cannot open it.
  std::string open_and_read(const std::string& path) {
    // A negative result is a negated errno, as the tests below check, so any value under zero
    // counts as not opened.
    int fd = sandbox->open(path, O_RDONLY);
    if (fd < 0) return "";
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    // One read of at most 64 bytes is enough for the short files here. An empty or failed read
    // also gives the empty string, which never equals "secret".
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

  // Declared first, so it is built before outside and root, whose initializers read it, and
  // destroyed after sandbox.
  TempDir dir;
  fs::path outside, root;
  std::unique_ptr<kiv::Sandbox> sandbox;
};

TEST_F(SandboxTest, NoPathReadsOutsideTheRoot) {
  const std::string escapes[] = {
      "../outside/secret.txt",
      "/../outside/secret.txt",
      "../../../../../../../../outside/secret.txt",
      "sub/../../outside/secret.txt",
      "./sub/./../../outside/secret.txt",
      "link_abs",
      "link_rel",
      "link_dir/secret.txt",
      "/link_dir/../outside/secret.txt",
      "sub/link_up/outside/secret.txt",
      (outside / "secret.txt").string(),
      "//" + (outside / "secret.txt").string(),
  };
  // A path passes if the result is not the secret: the sandbox may refuse it or map it to some
  // file inside the root.
  for (const std::string& path : escapes) {
    EXPECT_NE(open_and_read(path), "secret") << path;
  }
  // A leading slash names the sandbox root, not the host's root.
  EXPECT_EQ(open_and_read("/inside.txt"), "inside");
  EXPECT_EQ(open_and_read("sub/../inside.txt"), "inside");
  EXPECT_EQ(open_and_read("../../inside.txt"), "inside");  // ".." at the root stays there
}

TEST_F(SandboxTest, NoChangeReachesOutsideTheRoot) {
  const uint8_t text[] = {'n', 'e', 'w'};
  EXPECT_EQ(sandbox->write_file("link_abs", text), 0);  // replaces the link itself
  EXPECT_EQ(read_file(root / "link_abs"), "new");
  // link_dir points outside, so each change made through it must fail with a negative result
  // instead of following the link.
  EXPECT_LT(sandbox->write_file("link_dir/secret.txt", text), 0);
  EXPECT_LT(sandbox->unlink("link_dir/secret.txt"), 0);
  EXPECT_LT(sandbox->mkdir("link_dir/made"), 0);
  EXPECT_LT(sandbox->rmdir("link_dir/deeper"), 0);
  EXPECT_LT(sandbox->open("link_dir/created", O_WRONLY | O_CREAT), 0);
  int fd = sandbox->open("link_rel", O_WRONLY | O_CREAT | O_TRUNC);  // lands inside the root
  if (fd >= 0) close(fd);
  // Whatever the calls above returned, the outside tree must be as the constructor left it: the
  // secret untouched, deeper still there and nothing new created.
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  EXPECT_TRUE(fs::exists(outside / "deeper"));
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_FALSE(fs::exists(outside / "created"));
}

TEST_F(SandboxTest, CurrentDirectoryStaysInsideTheRoot) {
  EXPECT_EQ(sandbox->cwd(), "/");
  EXPECT_EQ(sandbox->chdir(".."), 0);
  EXPECT_EQ(sandbox->cwd(), "/");
  EXPECT_EQ(sandbox->chdir("sub"), 0);
  EXPECT_EQ(sandbox->cwd(), "/sub");
  EXPECT_EQ(open_and_read("../inside.txt"), "inside");
  // A failed chdir reports the negated errno and leaves the current directory unchanged, as the
  // last check shows.
  EXPECT_EQ(sandbox->chdir("/missing"), -ENOENT);
  EXPECT_EQ(sandbox->chdir("/inside.txt"), -ENOTDIR);
  EXPECT_EQ(sandbox->cwd(), "/sub");
}

TEST_F(SandboxTest, DirectoriesAndFiles) {
  EXPECT_EQ(sandbox->mkdir("made"), 0);
  // The root counts as an existing directory for mkdir and as busy for rmdir, and an empty path is
  // treated as missing.
  EXPECT_EQ(sandbox->mkdir("made"), -EEXIST);
  EXPECT_EQ(sandbox->mkdir("/"), -EEXIST);
  EXPECT_EQ(sandbox->rmdir("made"), 0);
  EXPECT_EQ(sandbox->rmdir("/"), -EBUSY);
  EXPECT_EQ(sandbox->unlink("inside.txt"), 0);
  EXPECT_EQ(sandbox->unlink("inside.txt"), -ENOENT);
  EXPECT_EQ(sandbox->open("", O_RDONLY), -ENOENT);
}

TEST_F(SandboxTest, WriteFileReplacesWholeAndKeepsTheMode) {
  // Sets a mode that the replacement must carry over to the new file.
  fs::permissions(root / "inside.txt",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const uint8_t text[] = {'o', 'k'};
  EXPECT_EQ(sandbox->write_file("inside.txt", text), 0);
  EXPECT_EQ(read_file(root / "inside.txt"), "ok");
  EXPECT_EQ(fs::status(root / "inside.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Directories, the root included, cannot be replaced, and a missing parent gives -ENOENT instead
  // of being created.
  EXPECT_EQ(sandbox->write_file("sub", text), -EISDIR);
  EXPECT_EQ(sandbox->write_file("/", text), -EISDIR);
  EXPECT_EQ(sandbox->write_file("missing/file", text), -ENOENT);
}

TEST_F(SandboxTest, PendingFileLeavesTheOldContentsUntilCommitted) {
  std::unique_ptr<kiv::PendingFile> file;
  ASSERT_EQ(sandbox->begin_file("inside.txt", &file), 0);
  const uint8_t text[] = {'n', 'e', 'w'};
  ASSERT_EQ(file->append(text), 0);
  // Appended bytes stay out of the target until commit.
  EXPECT_EQ(read_file(root / "inside.txt"), "inside");
  ASSERT_EQ(file->commit(), 0);
  EXPECT_EQ(read_file(root / "inside.txt"), "new");

  ASSERT_EQ(sandbox->begin_file("inside.txt", &file), 0);
  ASSERT_EQ(file->append(text), 0);
  file.reset();  // abandoned: the target keeps its contents, the temporary file goes
  EXPECT_EQ(read_file(root / "inside.txt"), "new");
  // Temporary files carry .kivtmp in their name, so none may be left in the root once the
  // abandoned file is destroyed.
  for (const auto& entry : fs::directory_iterator(root))
    EXPECT_EQ(entry.path().filename().string().find(".kivtmp"), std::string::npos);
}

}  // namespace
}  // namespace kivtest
