/*
 * Makes a uniquely named directory under the system temporary path and removes it recursively on
 * destruction. The members resolve names against it and call read_file and write_file, which copy
 * whole files as binary and throw std::runtime_error on failure.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kivtest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivtest.XXXXXX").string();
  // mkdtemp fills in the X's in place, so the pattern's buffer becomes the created path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  write_file(path_ / name, contents);
  return file(name);
}

std::string TempDir::read(const std::string& name) const {
  return read_file(path_ / name);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace kivtest
