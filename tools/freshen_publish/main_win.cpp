// freshen-publish: the vendor's tool for signed releases, Windows entry (a console program).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/system/system_dlls_win.h"
#include "base/text/text.h"
#include "tools/freshen_publish/publish.h"

int wmain(int argc, wchar_t** argv) {
  freshen::LoadDllsFromSystemFolderOnly();  // first of all
  // Documents and messages go out as the Linux tool writes them: UTF-8 bytes, lines ending in
  // LF (text mode would add CR before each), so that both tools write the same files.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::u16string word(reinterpret_cast<const char16_t*>(argv[i]));
    words.push_back(freshen::WideToUtf8Lenient(word));
  }
  return freshen::publish::PublishMain(words, std::cout, std::cerr);
}
