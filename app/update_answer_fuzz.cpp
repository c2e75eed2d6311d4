// Fuzzes everything a server answer (or a cached document) reaches before any file is touched:
// the parse, the release and its check with the path rules, the add-on catalogue and its
// check. Checks that nothing unsafe is accepted, and that whatever is read writes back to a
// document that reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "addons/download.h"
#include "addons/manifest.h"
#include "app/update_query.h"
#include "base/text/safe_path.h"
#include "json/json.h"
#include "update/release.h"

namespace freshen {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s\ntext: %.2000s\n", what, text.c_str());
  std::abort();
}

void CheckRelease(const std::shared_ptr<SRelease>& release) {
  if (!release) return;
  if (VerifyRelease(release) && !HasSafePaths(release->files))
    Fail("a release with an unsafe path verified", ReleaseToJson(release));
  std::string text = ReleaseToJson(release);
  JsonValuePtr again = JsonParse(text.c_str());
  if (!again || Kind(*again) != JsonKind::Object) Fail("the written release does not parse", text);
  std::shared_ptr<SRelease> reread = ReleaseFromJson(AsObject(*again));
  if (!reread || ReleaseToJson(reread) != text) Fail("the release does not read back", text);
}

void CheckCatalogue(const JsonObject& catalogue) {
  std::shared_ptr<AddonMap> map = ReadAddonCatalogue(catalogue, u"x64", u"x86", u"qt6.8.3_x86");
  if (!map) return;
  const std::string written = WriteAddonCatalogue(map);
  for (const auto& [key, addon] : *map) {
    if (!addon || !IsSafeAddonId(addon->id) || key != LowerAddonId(addon->id))
      Fail("an unsafe or misfiled add-on id was accepted", written);
    if (!addon->installPath.empty() && !IsSafeInstallPath(addon->installPath))
      Fail("an unsafe installPath was kept", written);
    if (!addon->installer.empty() && !IsSafeInstaller(addon->installer))
      Fail("an unsafe installer was kept", written);
  }
  VerifyAddonSignatures(map);
  const std::string& text = written;
  JsonValuePtr again = JsonParse(text.c_str());
  if (!again || Kind(*again) != JsonKind::Object)
    Fail("the written catalogue does not parse", text);
  std::shared_ptr<AddonMap> reread =
      ReadAddonCatalogue(AsObject(*again), u"x64", u"x86", u"qt6.8.3_x86");
  if (WriteAddonCatalogue(reread) != text) Fail("the catalogue does not read back", text);
}

}  // namespace
}  // namespace freshen

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace freshen;
  std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  const std::vector<ArgList> commands = {{u"update", u"P", u"/channel:s"},
                                         {u"update", u"P", u"/version:1"},
                                         {u"install", u"P", u"/channel:s"},
                                         {u"modify"}};
  for (const ArgList& args : commands) {
    JsonValuePtr answer = JsonParse(text.c_str());
    UpdateCommand command = SetUpUpdateCommand(args);
    TakeAnswer(args, answer.get(), &command);
    CheckRelease(command.release);
    if (command.catalogue) CheckCatalogue(AsObject(*command.catalogue));
  }
  // A cached document: its whole root is the release, or the catalogue.
  JsonValuePtr root = JsonParse(text.c_str());
  if (root && Kind(*root) == JsonKind::Object) {
    CheckRelease(ReleaseFromJson(AsObject(*root)));
    CheckCatalogue(AsObject(*root));
  }
  return 0;
}
