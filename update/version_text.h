// The form of a release's version text, shared by the server's update.json and the record of the
// release last installed (which does not depend on update.json's reader).
#pragma once

#include <string_view>

namespace freshen {

// True for one or more runs of ASCII digits joined by single dots ("2", "1.10.3").
bool IsDottedVersion(std::u16string_view version);

}  // namespace freshen
