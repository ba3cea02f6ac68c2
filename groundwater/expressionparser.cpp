// ExpressionParser: the entry points, the tokens and the eight levels of the
// grammar. Every level evaluates as it parses, or, while a text is being
// compiled, records the same steps in the same order (CompiledExpression).
#include "groundwater/expressionparser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "groundwater/expressionkernels.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Characters that form operator tokens; a run of them is one token.
bool IsOperatorCharacter(char c) { return c != '\0' && std::strchr("&|<>=+/*%^!", c) != nullptr; }

// Recently used texts kept by address.
constexpr std::size_t kRecentTexts = 8;

}  // namespace

// Without a caller's list the parser makes and owns one, so `variables` is never null once the
// constructor ends, and Variables() then points into the parser's own storage.
ExpressionParser::ExpressionParser(VariableList* list)
    : variables(list), ansKey(VariableKey::Of("Ans")) {
  if (variables == nullptr) {
    ownVariables = std::make_unique<VariableList>();
    variables = ownVariables.get();
  }
}

// ---- entry points ----

const char* ExpressionParser::Interpret(const char* text) {
  double value = 0.0;
  Error error;
  const bool ok = Interpret(text, &value, &error);
  return ResultText(ok, value, error);
}

// Parse runs with `recording` null, so every level computes as it reads. Only a finished value
// becomes "Ans". On an Error the earlier "Ans" stays in the list and `*value` is left as it was.
bool ExpressionParser::Interpret(const char* text, double* value, Error* error) {
  try {
    const double v = Parse(text);
    StoreAns(v);
    *value = v;
    return true;
  } catch (const Error& e) {
    *error = e;
    return false;
  }
}

const char* ExpressionParser::Evaluate(const char* text) {
  double value = 0.0;
  Error error;
  const bool ok = Compute(text, &value, &error);
  return ResultText(ok, value, error);
}

// A text is found first by its address among the recent entries, then by its content in
// `compiled`. A text of 256 characters or more is refused here, before Compiled would keep it,
// with the same error Parse would raise.
bool ExpressionParser::Compute(const char* text, double* value, Error* error) {
  if (text == nullptr) text = "";
  CompiledExpression* program = Recently(text);
  if (program == nullptr) {
    // Too long a text is refused before it is read (and kept).
    if (strnlen(text, sizeof expression) >= sizeof expression) {
      *error = MakeExpressionError(200, static_cast<int>(sizeof expression));
      return false;
    }
    program = &Compiled(text);
  }
  double v = 0.0;
  // Cleared as Parse clears it, so `ans` never keeps the value of an earlier text while this one
  // runs.
  ans = 0.0;
  if (!program->Run(*variables, stack, &v, error)) return false;
  StoreAns(v);
  *value = v;
  return true;
}

// A hit needs both the same pointer and the same content. A buffer that is reused at one address
// with new text therefore misses and goes on to Compiled. The scan covers at most eight entries.
CompiledExpression* ExpressionParser::Recently(const char* text) {
  for (const Recent& r : recent)
    if (r.address == text && std::strcmp(r.text->c_str(), text) == 0) return r.program;
  return nullptr;
}

// On a miss the parse runs with `recording` pointing at a local program, and the guard's
// destructor clears `recording` whether Parse returns or throws. A parse failure is stored in the
// program through Raise, so every later run gives the same failure without parsing again.
CompiledExpression& ExpressionParser::Compiled(const char* text) {
  auto found = compiled.find(std::string_view(text));
  if (found == compiled.end()) {
    // Kept only once complete.
    CompiledExpression program;
    {
      struct Recording {
        CompiledExpression*& target;
        ~Recording() { target = nullptr; }
      } done{recording};
      recording = &program;
      try {
        Parse(text);
      } catch (const Error& e) {
        program.Raise(e);
      }
    }
    // The Recent entry keeps pointers to this node's key and value; unordered_map keeps element
    // addresses through rehashing, so later insertions leave them valid.
    found = compiled.emplace(std::string(text), std::move(program)).first;
  }
  const Recent entry{text, &found->first, &found->second};
  // The first eight texts are appended; after that, entries are overwritten in turn from index 0.
  // For example, the ninth text replaces entry 0 and the tenth replaces entry 1.
  if (recent.size() < kRecentTexts) {
    recent.push_back(entry);
  } else {
    recent[recentNext] = entry;
    recentNext = (recentNext + 1) % kRecentTexts;
  }
  return found->second;
}

void ExpressionParser::StoreAns(double value) {
  ans = value;
  // `ansHint` is passed to Set and replaced by what Set returns, and it is kept from one call to
  // the next.
  ansHint = variables->Set(ansKey, "Ans", value, ansHint);
}

// The text lives in `resultText` and is overwritten by the next call, so a caller must copy it
// before evaluating again.
const char* ExpressionParser::ResultText(bool ok, double value, const Error& error) {
  // The text keeps 254 characters.
  constexpr std::size_t kLimit = 255;
  if (ok)
    std::snprintf(resultText, kLimit, "Ans = %g", value);
  else
    std::snprintf(resultText, kLimit, "%s", ErrorText(error).c_str());
  return resultText;
}

double ExpressionParser::Parse(const char* text) {
  if (text == nullptr) text = "";
  const std::size_t n = strnlen(text, sizeof expression);
  // No token has been read: the column is the first one past the limit.
  if (n >= sizeof expression) throw MakeExpressionError(200, static_cast<int>(sizeof expression));
  // `n` is below 256 here, so copying `n + 1` bytes also takes the terminator and fits
  // `expression`.
  std::memcpy(expression, text, n + 1);
  cursor = expression;
  ans = 0.0;
  GetToken();
  // An empty text, or one made only of blanks, gives an empty delimiter as its first token.
  if (tokenType == kDelimiter && tokenLength == 0) Raise(4);
  ans = ParseAssignment();
  // Every level has stopped at this token, so anything but a delimiter is left over: "2 3" stops
  // on the number 3 and raises 5. A non-empty delimiter that no level took raises 101.
  if (tokenType != kDelimiter) Raise(5, Token());
  if (tokenLength > 0) Raise(101, Token());
  return ans;
}

void ExpressionParser::Raise(int code, std::string_view part) const {
  // The error's column is `tokenStart + 1`, the 1-based column of the current token.
  throw MakeExpressionError(code, Column(), part);
}

std::string_view ExpressionParser::Token() const {
  return {expression + tokenStart, static_cast<std::size_t>(std::min(tokenLength, 31))};
}

std::string_view ExpressionParser::Name() const {
  return {expression + tokenStart,
          static_cast<std::size_t>(std::min(tokenLength, kVariableNameLength))};
}

bool ExpressionParser::IsDelimiter(std::string_view text) const {
  // The length check matters for tokens longer than 31 characters: Token() cuts them, and without
  // the check a 31-character text could match the start of a longer token.
  return tokenType == kDelimiter && Token() == text && tokenLength == static_cast<int>(text.size());
}

// ---- tokens ----

void ExpressionParser::GetToken() {
  const char* p = cursor;
  while (IsBlank(*p)) ++p;
  const char* start = p;
  tokenStart = static_cast<int>(start - expression);
  tokenType = kDelimiter;
  tokenOperator = -1;
  tokenValue = 0.0;
  if (*p == '\0') {
    // the end: an empty delimiter
  } else if (*p == '(' || *p == ')' || *p == '-') {
    ++p;
  } else if (IsOperatorCharacter(*p)) {
    while (IsOperatorCharacter(*p)) ++p;
  } else if (IsDigit(*p) || *p == '.') {
    tokenType = kNumber;
    while (IsDigit(*p) || *p == '.') ++p;
    // An exponent marker is taken even without digits. "2e+" is one token, and strtod reads only
    // its leading "2".
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '+' || *p == '-') ++p;
      while (IsDigit(*p)) ++p;
    }
  } else if (IsLetter(*p) || *p == '_') {
    while (IsLetter(*p) || IsDigit(*p) || *p == '_') ++p;
    const char* next = p;
    while (IsBlank(*next)) ++next;
    // A name becomes a function only when the next character that is not a blank is '(', so a
    // function's argument always begins with a parenthesis.
    tokenType = *next == '(' ? kFunction : kVariable;
  } else {
    tokenType = kUnknown;
    // An unknown character takes the rest of the text as its token, and error 1 names everything
    // from that character on.
    p = start + std::strlen(start);
  }
  tokenLength = static_cast<int>(p - start);
  const std::string_view kept = Token();
  std::memcpy(token, kept.data(), kept.size());
  token[kept.size()] = '\0';
  cursor = p;
  if (tokenType == kUnknown) Raise(1, std::string_view(start));
  if (tokenType == kDelimiter) tokenOperator = expression::OperatorId({start, p});
  if (tokenType == kNumber) {
    // The longest leading part that reads as a decimal number, taken from
    // the text (the token field may be cut); "1.2.3" reads as 1.2.
    char digits[sizeof expression];
    // The token is shorter than the whole text, which is below 256 characters, so it fits
    // `digits`.
    std::memcpy(digits, start, static_cast<std::size_t>(tokenLength));
    digits[tokenLength] = '\0';
    tokenValue = std::strtod(digits, nullptr);
  }
}

// ---- the levels ----

double ExpressionParser::ParseAssignment() {
  if (tokenType == kVariable) {
    const char* savedCursor = cursor;
    const int savedStart = tokenStart, savedLength = tokenLength;
    // `name` views into `expression`, which stays unchanged until the next Parse, so the view
    // outlives the GetToken calls below.
    const std::string_view name = Name();
    GetToken();
    if (IsDelimiter("=")) {
      GetToken();
      // The right-hand side starts at the bitwise level, so a second "=" in it is read as the
      // comparison operator.
      const double value = ParseBitwise();
      if (recording != nullptr)
        recording->Store(name);
      else
        variables->Set(VariableKey::Of(name), name, value);
      return value;
    }
    // Not an assignment: back to the name.
    cursor = savedCursor;
    tokenStart = savedStart;
    tokenLength = savedLength;
    tokenType = kVariable;
    tokenOperator = -1;
    tokenValue = 0.0;
    const std::string_view kept = Token();
    std::memcpy(token, kept.data(), kept.size());
    token[kept.size()] = '\0';
  }
  return ParseBitwise();
}

double ExpressionParser::ParseLevel(double (ExpressionParser::*next)(), int first, int last) {
  // Each round folds left: "8-3-2" gives 8-3 = 5, then 5-2 = 3. While recording, the lower levels
  // record both operands before Binary(id), so the program comes out in postfix order.
  double a = (this->*next)();
  while (tokenType == kDelimiter && tokenOperator >= first && tokenOperator <= last) {
    const int id = tokenOperator;
    GetToken();
    const double b = (this->*next)();
    a = EvalOperator(id, a, b);
  }
  return a;
}

double ExpressionParser::ParseBitwise() {
  return ParseLevel(&ExpressionParser::ParseComparison, expression::kAnd, expression::kShiftRight);
}

double ExpressionParser::ParseComparison() {
  return ParseLevel(&ExpressionParser::ParseAdditive, expression::kEqual,
                    expression::kGreaterEqual);
}

double ExpressionParser::ParseAdditive() {
  return ParseLevel(&ExpressionParser::ParseMultiplicative, expression::kPlus,
                    expression::kMinus);
}

double ExpressionParser::ParseMultiplicative() {
  return ParseLevel(&ExpressionParser::ParsePower, expression::kTimes, expression::kXor);
}

double ExpressionParser::ParsePower() {
  // A one-operator level is left-associative too: "2^3^2" is (2^3)^2.
  return ParseLevel(&ExpressionParser::ParseFactorial, expression::kPower, expression::kPower);
}

double ExpressionParser::ParseFactorial() {
  // The minus binds tighter than "^" and "!": -2^2 is 4, -3! is (-3)!.
  const bool negative = tokenType == kDelimiter && tokenOperator == expression::kMinus;
  // Only one leading minus is taken. In "--2" the second minus reaches ParseValue and raises 7.
  if (negative) GetToken();
  double value = 0.0;
  if (tokenType == kFunction) {
    const std::string_view name = Name();
    GetToken();
    // The name is looked up only after its argument is parsed, so an error inside the argument is
    // reported first.
    value = EvalFunction(name, ParseValue());
  } else {
    value = ParseValue();
  }
  if (negative) {
    if (recording != nullptr)
      recording->Negate();
    else
      value = -value;
  }
  // Each "!" applies once more: "3!!" is (3!)!.
  while (tokenType == kDelimiter && tokenOperator == expression::kFactorial) {
    GetToken();
    value = EvalFactorial(value);
  }
  return value;
}

double ExpressionParser::ParseValue() {
  if (IsDelimiter("(")) {
    GetToken();
    const double value = ParseBitwise();
    if (!IsDelimiter(")")) Raise(3);
    GetToken();
    return value;
  }
  if (tokenType == kNumber) {
    const double value = tokenValue;
    if (recording != nullptr) recording->Constant(value);
    GetToken();
    return value;
  }
  if (tokenType == kVariable) {
    // Looked up before the next token is read: a failure names its column.
    const double value = EvalVariable(Name());
    GetToken();
    return value;
  }
  // Error 6 is raised at the end of the text and 7 on any other token that cannot start a value.
  Raise(tokenLength > 0 ? 7 : 6);
}

// ---- values ----

double ExpressionParser::EvalOperator(int id, double a, double b) {
  if (recording != nullptr) {
    recording->Binary(id);
    // While recording, values are placeholders; only the order of the recorded steps counts.
    return 0.0;
  }
  return expression::ApplyOperator(id, a, b);
}

double ExpressionParser::EvalFactorial(double x) {
  if (recording != nullptr) {
    recording->Factorial();
    return 0.0;
  }
  double result = 0.0;
  // This failure carries column -1, not the column of a token.
  if (!expression::Factorial(x, &result)) throw MakeExpressionError(400, -1, "factorial");
  return result;
}

double ExpressionParser::EvalFunction(std::string_view name, double argument) {
  const int id = expression::FunctionId(name);
  // Column() here is that of the token after the argument. The unknown name is raised while
  // compiling too, so a compiled run fails in the same place.
  if (id < 0) Raise(102, name);
  if (recording != nullptr) {
    recording->Function(id, Column());
    return 0.0;
  }
  if (id != expression::kFactorialFunction) return expression::ApplyFunction(id, argument);
  double result = 0.0;
  if (!expression::Factorial(argument, &result)) Raise(400, "factorial");
  return result;
}

double ExpressionParser::EvalVariable(std::string_view name) {
  // The two constants come first: no variable can take their names.
  const VariableKey key = VariableKey::Of(name);
  const std::string_view upper(key.upper, static_cast<std::size_t>(key.length));
  double value = 0.0;
  bool constant = true;
  // The match uses the key's upper-case form, so "pi" and "Pi" also read the constant, and an
  // assignment to such a name is stored but never read back.
  if (upper == "EULER")
    value = 2.718281828459045;
  else if (upper == "PI")
    value = 3.141592653589793;
  else
    constant = false;
  if (recording != nullptr) {
    if (constant)
      recording->Constant(value);
    else
      recording->Load(name, Column());
    return value;
  }
  if (constant) return value;
  const int i = variables->Find(key);
  // An unknown name raises 103 during evaluation. While recording, the lookup is deferred to the
  // run, together with its column.
  if (i < 0) Raise(103, name);
  return variables->ValueAt(i);
}
