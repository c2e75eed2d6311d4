// The commands of freshen-publish, each run by its row of the command table (publish.h).
// Every command checks all of its inputs before it writes anything, and writes each output
// whole or not at all (publish_output.h).
#pragma once

#include <string>
#include <vector>

#include "base/crypto/signature.h"
#include "tools/freshen_publish/publish.h"

namespace freshen::publish {

// keygen --out KEY: a new P-256 key pair; the private key goes to KEY (PEM, mode 0600, never
// replacing anything), the public key to standard output as FRESHEN_PUBLIC_KEY takes it.
int RunKeygen(const CommandArgs& args, ToolStreams& io);

// pubkey --key KEY: the public half of an existing private key, as keygen prints it.
int RunPublicKey(const CommandArgs& args, ToolStreams& io);

// release --key KEY --dir FOLDER --base-url URL [...]: the signed release of a folder.
int RunRelease(const CommandArgs& args, ToolStreams& io);

// addon --key KEY --id ID --dir FOLDER --base-url URL [...]: one add-on's catalogue entry, or
// one more variant merged into an existing entry file.
int RunAddon(const CommandArgs& args, ToolStreams& io);

// catalogue ENTRY... --out FILE: the entries joined into the catalogue object {"list":[...]}.
int RunCatalogue(const CommandArgs& args, ToolStreams& io);

// sign --key KEY FILE: FILE.sig, the raw 64-byte signature that run_setup checks.
int RunSign(const CommandArgs& args, ToolStreams& io);

// verify --public-key HEX (FILE | --<target> DOC ...): checks one signed thing under the key.
int RunVerify(const CommandArgs& args, ToolStreams& io);

// Helpers shared by the commands.
//
// The option's UTF-8 text as the program's wide text in *out (left alone when the option was
// not given). False with *error when the text is not valid UTF-8.
bool WideOption(const CommandArgs& args, const std::string& name, std::u16string* out,
                std::string* error);

// The message for an --expires value that ParseExpiryDays refuses.
std::string ExpiresError(const std::string& days);

// A kind of signed document that verify checks, chosen by its option ("--release DOC"). A
// FILE given as a plain word is checked against FILE.sig instead.
struct VerifyTarget {
  std::string option;  // the option that names the document, without dashes
  std::string value_name;
  // Further options this target takes (for "release": "dir"); verify accepts them only with it.
  std::vector<OptionSpec> extra_options;
  // Checks the document under key. Returns the exit code.
  int (*run)(const CommandArgs& args, const EccPublicBlob& key, const std::string& document,
             ToolStreams& io) = nullptr;
};

// verify's targets, in the order of the usage text.
const std::vector<VerifyTarget>& VerifyTargets();

}  // namespace freshen::publish
