/*
 * Decides whether a whole add-on catalogue may be used. One required form is worked out from the
 * trust context, then map entries with files are graded by their signatures, and the walk ends at
 * the first refusal, so map order decides which fault is reported.
 */
#include "addons/addon_trust.h"

namespace freshen {
int AddonTrustForm(const std::shared_ptr<const SAddon>& addon,
                   const std::vector<EccPublicBlob>& keys) {
  if (!addon || !VerifyFileListWithKeys(*addon, keys)) return 0;
  auto any = [&](bool (*verify)(const std::shared_ptr<const SAddon>&, const EccPublicBlob&)) {
    for (const EccPublicBlob& key : keys)
      if (verify(addon, key)) return true;
    return false;
  };
  int form = 1;
  if (!addon->signatureV2.empty()) {
    if (!any(VerifyAddonV2WithKey)) return 0;
    form = 2;
  }
  // Independent of the second signature: a valid third gives form 3 even when signatureV2 is
  // empty.
  if (!addon->signatureV3.empty()) {
    if (!any(VerifyAddonV3WithKey)) return 0;
    form = 3;
  }
  return form;
}

int RequiredAddonForm(const TrustContext& context) {
  if (context.record_found == ReleaseStateFound::kRead && context.record.addon_third_signed)
    return 3;
  return RequiredForm(context) >= 2 ? 2 : 1;
}

TrustVerdict CheckCatalogueTrust(const AddonMap& addons, const TrustContext& context,
                                 std::shared_ptr<SAddon>* failed) {
  const int required = RequiredAddonForm(context);
  for (const auto& [key, addon] : addons) {
    if (!addon || addon->files.empty()) continue;
    *failed = addon;
    // Drops the leading backslash: "\addons\a\" becomes "addons\a\", and "\" alone gives an empty
    // prefix.
    std::u16string prefix = addon->installPath.size() > 1 ? addon->installPath.substr(1) : u"";
    std::u16string named;
    if (NamesTrustRecord(addon->files, prefix, &named))
      return TrustVerdict::Refused(TrustRule::kForbiddenPath, 0, named);
    // The built-in root stands in for a damaged stored one only for a release named by
    // /version:; add-ons have no such name, and a key the stored root dropped must not pass.
    if (context.root_damaged) return TrustVerdict::Refused(TrustRule::kDamagedRecord);
    const int form = AddonTrustForm(addon, context.root.signing);
    if (form == 0 || form < required) return TrustVerdict::Refused(TrustRule::kBadSignature, form);
    // The first signature covers only paths and hashes, so expires carries no weight at form 1.
    if (form >= 2 && IsExpired(addon->expires, context.now))
      return TrustVerdict::Refused(TrustRule::kExpired, form);
  }
  // Set before the checks of each entry, so it must be cleared once all have passed.
  failed->reset();
  return TrustVerdict{};
}

}  // namespace freshen
