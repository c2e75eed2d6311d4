// The installation's record of the release last installed, kept beside the add-on records so
// that a later answer can be compared with it: an older release or one without the second
// signature, once a second-signed release was installed, is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace freshen {

struct ReleaseState {
  std::u16string version;      // as the release gave it
  int32_t update = -1;         // its update number
  bool second_signed = false;  // the release carried a valid second signature
  bool third_signed = false;   // ... and a valid third ("thirdSignature", written only when set)
  // An add-on with a valid third signature was installed ("addonThirdSignature", written only
  // when set): from then on every add-on needs it. Kept by every later write of the record.
  bool addon_third_signed = false;
};

// The record's name in install_folder + "\addons\": "~" is no letter an add-on id may begin
// with, so no add-on record can take it.
inline constexpr char16_t kReleaseStateName[] = u"~release.json";

// How LoadReleaseState found the record.
enum class ReleaseStateFound {
  kNone,     // no record: an installation that never recorded a release
  kRead,     // *state holds the record
  kDamaged,  // a record is there but cannot be read; *state asks for the second signature
};

// Reads the record, its name matched without regard to ASCII letter case (as Windows does, so
// that both builds find the same file), through the folder layer: a link at its name or at
// "addons" is not followed. kNone only when there surely is no record (no installation folder,
// no "addons", no entry of that name); an "addons" that cannot be opened or listed (a link, a
// file, access refused) counts as damaged, as does a record that cannot be read. A damaged
// record counts as one of a second-signed release with no version: the weaker form must not
// come back because a file was spoiled or hidden.
ReleaseStateFound LoadReleaseState(std::u16string_view install_folder, ReleaseState* state);

// True when the installation's "addons" is a link (the folder layer stops on it): the record
// and the stored root can then be neither read nor written, so only removing the link helps.
bool AddonsFolderIsLink(std::u16string_view install_folder);

// Writes the record (under the name an existing one has, else kReleaseStateName) through the
// folder layer (base/files/files_at.h: made anew, no link followed), creating the "addons" folder
// when missing. False when it could not be written.
bool SaveReleaseState(std::u16string_view install_folder, const ReleaseState& state);

// Sets addon_third_signed in the record (writing one when there is none). False, writing
// nothing, when the record is damaged (it is not replaced on a guess) or cannot be written.
bool MarkAddonThirdSigned(std::u16string_view install_folder);

// The stored root of trust beside the record, under this name (letter case ignored).
inline constexpr char16_t kRootName[] = u"~root.json";

// Reads the stored root's bytes as LoadReleaseState reads the record: kNone when there is none
// (the built-in root applies), kDamaged when one is there but cannot be read whole (at most
// 64 KiB), kRead with *bytes.
ReleaseStateFound LoadRootText(std::u16string_view install_folder, std::string* bytes);

// Writes the stored root as SaveReleaseState writes the record. False when it could not be.
bool SaveRootText(std::u16string_view install_folder, const std::string& text);

}  // namespace freshen
