// freshen-publish's root of trust: making a root document, signing it with one root key at a
// time, and the chain of roots that goes into the server's answer.
#pragma once

#include <string>
#include <vector>

#include "tools/freshen_publish/publish.h"
#include "update/trust.h"

namespace freshen::publish {

// root (--previous FILE | --previous-key PUB) --version N --root-key PUB... --signing-key
// PUB... --threshold T --out FILE: an unsigned root document following the previous one.
int RunRoot(const CommandArgs& args, ToolStreams& io);

// root-sign --key KEY --in FILE: adds KEY's signature to the root document in FILE.
int RunRootSign(const CommandArgs& args, ToolStreams& io);

// Reads --roots FILE,... : every file a root document, the versions going up by one, each
// signed by the threshold of the previous one's keys and of its own (the first: of its own).
// *chain receives the JSON array text, *newest the last root. False with *error otherwise.
bool ReadRootChain(const std::string& files, std::string* chain, RootDocument* newest,
                   std::string* error);

// verify --root DOC [--previous FILE]: DOC's own signatures (and its step from FILE) as the
// updater checks them; --public-key must be one of its root or signing keys.
int VerifyRootDocument(const CommandArgs& args, const EccPublicBlob& key,
                       const std::string& document, ToolStreams& io);

}  // namespace freshen::publish
