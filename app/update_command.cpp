#include "app/commands.h"
#include "app/exit_codes.h"

namespace freshen {

int32_t RunUpdateCommand(const ArgList& args, const CommonValues&) {
  ReportNotBuilt(args[0]);
  return kExitUsage;
}

}  // namespace freshen
