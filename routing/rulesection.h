// Finding and reading the rule section of a reservoir or an abstraction in
// the control file.
#pragma once

#include <cstdio>
#include <string>

#include "routing/rulekernels.h"

class DiagnosticsLog;

namespace routing {

// Positions `control` after the line whose first word is `section`;
// "section ... not found in control file" and error 34 when there is none.
void FindRuleSection(std::FILE* control, const std::string& section, DiagnosticsLog* log);

// Reads "[abstraction_rule_reservoir_%d]" or "[abstraction_rule_abstraction_%d]"
// into `table`. A section that leaves a lookup undefined is error 17 naming
// it; a keyword on a last line without newline is read with a WARNING.
void ReadRuleSection(std::FILE* control, const std::string& section, bool reservoir,
                     RuleTable* table, DiagnosticsLog* log);

}  // namespace routing
