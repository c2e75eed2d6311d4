// The trust core's rules for add-ons: the same records, roots and signing keys as releases
// (update/trust.h), applied to the catalogue's entries. No I/O.
#pragma once

#include <memory>
#include <vector>

#include "addons/manifest.h"
#include "base/crypto/signature.h"
#include "update/trust.h"

namespace freshen {

// The strongest signature form an add-on carries under keys: 1 for a valid first signature,
// 2 or 3 when its second or third signature is also there and valid; 0 when the first fails or
// a second or third that is there fails (a bad one cannot be stripped to pass).
int AddonTrustForm(const std::shared_ptr<const SAddon>& addon,
                   const std::vector<EccPublicBlob>& keys);

// The form every add-on must carry: 3 once an add-on was installed under its third signature,
// else 2 when the record requires the second of releases (or is damaged: the add-on flag it
// may have held is not known, and the releases' rule decides), else 1.
int RequiredAddonForm(const TrustContext& context);

// Every add-on of the catalogue with files: no file reaching the updater's records, a stored
// root that could be read (else kDamagedRecord), the form
// RequiredAddonForm asks for (every signature it carries valid under the signing keys), and
// no expiry passed under a second or third signature. *failed receives the add-on refused.
TrustVerdict CheckCatalogueTrust(const AddonMap& addons, const TrustContext& context,
                                 std::shared_ptr<SAddon>* failed);

}  // namespace freshen
