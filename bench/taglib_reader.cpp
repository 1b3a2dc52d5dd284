// The competitor of `tesk_markwell legacy` in cli_bench.sh: TagLib reads each named file's tag and prints every
// property, one process per file, as a tag reader program would.
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <iostream>

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const TagLib::FileRef file(argv[i], false);
    if (file.isNull() || file.tag() == nullptr) {
      std::cerr << argv[i] << ": no tag read\n";
      status = 1;
      continue;
    }
    for (const auto& [key, values] : file.file()->properties()) {
      for (const auto& value : values) std::cout << key.to8Bit(true) << '=' << value.to8Bit(true) << '\n';
    }
  }
  return status;
}
