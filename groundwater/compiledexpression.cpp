// CompiledExpression: recording the program and running it.
#include "groundwater/compiledexpression.h"

#include <algorithm>
#include <cstring>

#include "groundwater/expressionkernels.h"

// Each use of a name gets its own reference, even a repeat. The key comes from the full name,
// while the spelling kept for messages and for Set is cut to kVariableNameLength characters. Hint
// -1 means no lookup has happened yet.
int32_t CompiledExpression::Refer(std::string_view name, int column) {
  Reference r{};
  r.key = VariableKey::Of(name);
  const std::size_t n = std::min<std::size_t>(name.size(), kVariableNameLength);
  std::memcpy(r.spelling, name.data(), n);
  r.spelling[n] = '\0';
  r.column = column;
  r.hint = -1;
  references_.push_back(r);
  return static_cast<int32_t>(references_.size()) - 1;
}

// depth_ follows the stack height as steps are recorded, and maxDepth_ keeps its peak for Run. For
// example, a*b+1 gives Load 1, Load 2, Binary 1, Constant 2, Binary 1, so the peak is 2.
void CompiledExpression::Push(Op op, int32_t index, int32_t column, double value,
                              int depthChange) {
  steps_.push_back(Step{op, index, column, value});
  depth_ += depthChange;
  maxDepth_ = std::max(maxDepth_, depth_);
}

void CompiledExpression::Constant(double value) { Push(Op::kConstant, 0, 0, value, 1); }

void CompiledExpression::Load(std::string_view name, int column) {
  Push(Op::kLoad, Refer(name, column), 0, 0.0, 1);
}

// The depth does not change because Store reads the top without popping it, so the assigned value
// stays on the stack.
void CompiledExpression::Store(std::string_view name) { Push(Op::kStore, Refer(name, -1)); }

void CompiledExpression::Negate() { Push(Op::kNegate); }

// The five arithmetic ids get their own ops so Run applies them inline; any other id goes through
// ApplyOperator, with the id kept in the step's index. Each of them pops one value.
void CompiledExpression::Binary(int id) {
  Op op = Op::kOperator;
  switch (id) {
    case expression::kPlus:
      op = Op::kPlus;
      break;
    case expression::kMinus:
      op = Op::kMinus;
      break;
    case expression::kTimes:
      op = Op::kTimes;
      break;
    case expression::kDivide:
      op = Op::kDivide;
      break;
    case expression::kPower:
      op = Op::kPower;
      break;
    default:
      break;
  }
  Push(op, id, 0, 0.0, -1);
}

void CompiledExpression::Factorial() { Push(Op::kFactorial); }

// The factorial function is kept apart because it can fail, and the column of that failure is
// recorded; any other function replaces the top value.
void CompiledExpression::Function(int id, int column) {
  Push(id == expression::kFactorialFunction ? Op::kFactorialFunction : Op::kFunction, id, column);
}

void CompiledExpression::Raise(const Error& error) {
  raised_ = error;
  Push(Op::kRaise);
}

bool CompiledExpression::Run(VariableList& variables, std::vector<double>& stack, double* value,
                             Error* error) {
  // Slot 0 is never written: sp starts there and each push moves it up first, so maxDepth_ values
  // need maxDepth_ + 1 slots.
  if (stack.size() < static_cast<std::size_t>(maxDepth_) + 1)
    stack.resize(static_cast<std::size_t>(maxDepth_) + 1);
  // sp points at the top value; the first push fills stack[1].
  double* sp = stack.data();
  for (const Step& s : steps_) {
    switch (s.op) {
      case Op::kConstant:
        *++sp = s.value;
        break;
      case Op::kLoad: {
        Reference& r = references_[static_cast<std::size_t>(s.index)];
        // The hint is the index where the list last held the name, and it is kept across runs. A
        // miss reports 103 with the reference's own column and spelling.
        const int i = variables.Find(r.key, r.hint);
        if (i < 0) {
          *error = MakeExpressionError(103, r.column, r.spelling);
          return false;
        }
        r.hint = i;
        *++sp = variables.ValueAt(i);
        break;
      }
      case Op::kStore: {
        Reference& r = references_[static_cast<std::size_t>(s.index)];
        // Set returns where the value now sits, which becomes the hint for the next run.
        r.hint = variables.Set(r.key, r.spelling, *sp, r.hint);
        break;
      }
      case Op::kNegate:
        *sp = -*sp;
        break;
      case Op::kPlus:
        // A binary step writes its result into the lower operand's slot and drops the top.
        sp[-1] = sp[-1] + sp[0];
        --sp;
        break;
      case Op::kMinus:
        sp[-1] = sp[-1] - sp[0];
        --sp;
        break;
      case Op::kTimes:
        sp[-1] = sp[-1] * sp[0];
        --sp;
        break;
      case Op::kDivide:
        sp[-1] = sp[-1] / sp[0];
        --sp;
        break;
      case Op::kPower:
        sp[-1] = std::pow(sp[-1], sp[0]);
        --sp;
        break;
      case Op::kOperator:
        sp[-1] = expression::ApplyOperator(s.index, sp[-1], sp[0]);
        --sp;
        break;
      case Op::kFactorial:
        // The factorial operator has no column to report, so its failure carries -1.
        if (!expression::Factorial(*sp, sp)) {
          *error = MakeExpressionError(400, -1, "factorial");
          return false;
        }
        break;
      case Op::kFactorialFunction:
        if (!expression::Factorial(*sp, sp)) {
          *error = MakeExpressionError(400, s.column, "factorial");
          return false;
        }
        break;
      case Op::kFunction:
        *sp = expression::ApplyFunction(s.index, *sp);
        break;
      case Op::kRaise:
        *error = raised_;
        return false;
    }
  }
  *value = *sp;
  return true;
}
