// The main of every test binary: the product's folder names first, as the program's start gives
// them, so that the folders the tests compute are the program's own.
#include <gmock/gmock.h>

#include "base/system/folder_names.h"
#include "product.h"

int main(int argc, char** argv) {
  freshen::SetProductFolderNames({freshen::kUpdaterFolderName, freshen::kRegistryFolderName});
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
