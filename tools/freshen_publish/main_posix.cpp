// freshen-publish: the vendor's tool for signed releases, Linux entry.
#include <iostream>
#include <string>
#include <vector>

#include "tools/freshen_publish/publish.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  return freshen::publish::PublishMain(words, std::cout, std::cerr);
}
