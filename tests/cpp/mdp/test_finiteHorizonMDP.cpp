// finiteHorizonMDP and finiteHorizonDiscountedMDP: backward induction,
// policy evaluation, the induced chain, the solvers that do not apply and
// the dumps.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture.h"
#include "matrix/sparseMatrix.h"
#include "mdp/discountedModels.h"
#include "mdp/finiteHorizonDiscountedMDP.h"
#include "mdp/finiteHorizonMDP.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"

namespace {

using solutionPtr = std::unique_ptr<nonStationarySolutionMDP>;
using rows = std::vector<std::vector<double>>;
using actionRows = std::vector<std::vector<int>>;

// Used as a reward so that every candidate of a state is NaN: any comparison with NaN is false, so
// such a candidate never replaces the current best.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Either model over the data of a bundle (which keeps sets and matrices).
std::unique_ptr<genericMDP> finiteModel(const modelBundle& b,
                                        const std::string& rule, int H,
                                        bool discounted, double beta) {
  // Only the discounted model receives beta; otherwise it is ignored. The model gets borrowed
  // pointers from the bundle, so the bundle must outlive the returned model.
  if (discounted)
    return std::unique_ptr<genericMDP>(new finiteHorizonDiscountedMDP(
        rule, b.states.get(), b.actions.get(), b.transPointers(),
        b.reward.get(), H, beta));
  return std::unique_ptr<genericMDP>(new finiteHorizonMDP(
      rule, b.states.get(), b.actions.get(), b.transPointers(),
      b.reward.get(), H));
}

// Backward induction through the base interface; prints nothing.
solutionPtr solve(genericMDP& model) {
  // Starts null so that a call which fails leaves an empty pointer for the caller's ASSERT_NE to
  // catch.
  solutionMDP* raw = nullptr;
  // The tolerance and iteration count only fill the generic signature; the test requires the call
  // to write nothing to stdout.
  EXPECT_EQ(captureStdout([&] { raw = model.valueIteration(1e-3, 7); }), "");
  // The dynamic_cast gives null if the solver returns any other solution type, so a wrong type
  // also fails the caller's null check.
  return solutionPtr(dynamic_cast<nonStationarySolutionMDP*>(raw));
}

// Builds one row per step, from step 0 up to horizon - 1, each copying getSize() values from that
// step's array. A horizon of 0 gives no rows.
rows valuesOf(nonStationarySolutionMDP& sol) {
  rows r;
  for (int t = 0; t < sol.getHorizon(); t++)
    r.emplace_back(sol.getValueAtStep(t), sol.getValueAtStep(t) + sol.getSize());
  return r;
}
// Same layout as the values: row t holds the action chosen in each state at step t.
actionRows actionsOf(nonStationarySolutionMDP& sol) {
  actionRows r;
  for (int t = 0; t < sol.getHorizon(); t++)
    r.emplace_back(sol.getActionAtStep(t), sol.getActionAtStep(t) + sol.getSize());
  return r;
}

// A policy of H steps over n states with the given actions, values zero.
solutionPtr policyOf(const actionRows& act) {
  // The first row sets the state count, and every other row must have at least that many entries.
  // An empty list gives a policy with no steps and no states.
  const int H = static_cast<int>(act.size());
  const int n = H > 0 ? static_cast<int>(act[0].size()) : 0;
  // The actions are stored by step and state index, so act[t][s] is the action at step t in the
  // state of index s.
  solutionPtr p(new nonStationarySolutionMDP(H, n));
  for (int t = 0; t < H; t++)
    for (int s = 0; s < n; s++) p->setActionAtStepIndex(t, s, act[t][s]);
  return p;
}

// Equal bit patterns or two NaNs of any payload. Example: 0.0 and -0.0 pass ==, but fail here, so
// results must match bit for bit.
bool sameValue(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The row counts must match, or the function stops there; cells are then compared over the lengths
// of got's rows, and each mismatch is reported with its step and state.
void expectSameBits(const rows& got, const rows& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t t = 0; t < got.size(); t++)
    for (size_t s = 0; s < got[t].size(); s++)
      EXPECT_TRUE(sameValue(got[t][s], want[t][s]))
          << "step " << t << " state " << s << ": " << got[t][s] << " vs " << want[t][s];
}

// ------------------------------------------------------- backward induction

// The two-state model of discountedModels.h: action 0 stays, action 1
// switches; r(0,0)=1, r(0,1)=2, r(1,0)=3, r(1,1)=0.
struct handCase {
  // Rows of values and actions are indexed [step][state]; beta matters only when discounted is
  // set.
  const char* name;
  const char* rule;
  int H;
  bool discounted;
  double beta;
  rows values;
  actionRows actions;
};
// Prints only the case name in gtest output, not a dump of the struct's bytes.
void PrintTo(const handCase& c, std::ostream* os) { *os << c.name; }

class FiniteHorizonByHand : public testing::TestWithParam<handCase> {};

// Checks the solution's shape before its contents, so a wrong horizon or size shows up as such
// rather than as a row mismatch.
TEST_P(FiniteHorizonByHand, BackwardInduction) {
  const handCase& c = GetParam();
  modelBundle b = twoStateModel(c.rule);
  std::unique_ptr<genericMDP> model = finiteModel(b, c.rule, c.H, c.discounted, c.beta);
  solutionPtr sol = solve(*model);
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(sol->getHorizon(), c.H);
  EXPECT_EQ(sol->getSize(), 2);
  EXPECT_EQ(valuesOf(*sol), c.values);
  EXPECT_EQ(actionsOf(*sol), c.actions);
}

// Trace of MaxThreeSteps: the last step takes the best one-stage reward, (2, 3). Step 1 gives
// state 0 max(1+2, 2+3) = 5 and state 1 max(3+3, 0+2) = 6. Step 0 gives max(1+5, 2+6) = 8 and
// max(3+6, 0+5) = 9. DiscountedHalf halves each future term, e.g. step 0 state 0 is 2 + 0.5*4.5 =
// 4.25.
INSTANTIATE_TEST_SUITE_P(
    Models, FiniteHorizonByHand,
    testing::Values(
        handCase{"MaxThreeSteps", "max", 3, false, 0.0,
                 {{8, 9}, {5, 6}, {2, 3}}, {{1, 0}, {1, 0}, {1, 0}}},
        // Ties (2 = 2 at step 1, 3 = 3 at step 0) keep action 0, met first.
        handCase{"MinThreeStepsTies", "min", 3, false, 0.0,
                 {{3, 2}, {2, 1}, {1, 0}}, {{0, 1}, {0, 1}, {0, 1}}},
        handCase{"DiscountedHalf", "max", 3, true, 0.5,
                 {{4.25, 5.25}, {3.5, 4.5}, {2, 3}}, {{1, 0}, {1, 0}, {1, 0}}},
        // The last step counts its reward alone, undiscounted.
        handCase{"DiscountedOneStep", "min", 1, true, 0.5, {{1, 0}}, {{0, 1}}},
        handCase{"OneStep", "max", 1, false, 0.0, {{2, 3}}, {{1, 0}}},
        handCase{"DiscountedZero", "max", 2, true, 0.0,
                 {{2, 3}, {2, 3}}, {{1, 0}, {1, 0}}}),
    [](const testing::TestParamInfo<handCase>& info) { return info.param.name; });

// One chosen-action variable per call: a state where nothing beats the
// starting extreme inherits the action chosen last, across steps too.
TEST(FiniteHorizonMDP, ChosenActionCarriesOverBetweenStepsAndStates) {
  modelBundle b = twoStateModel("max");
  // A fresh matrix, so only the four entries set below exist.
  b.reward.reset(new sparseMatrix(2, 2));
  b.reward->setEntry(0, 0, kNaN);
  b.reward->setEntry(0, 1, kNaN);
  b.reward->setEntry(1, 0, 0.0);
  b.reward->setEntry(1, 1, 5.0);
  // Horizon 2: step 1 is the last step, where only rewards count; step 0 adds the future.
  finiteHorizonMDP model("max", b.states.get(), b.actions.get(), b.transPointers(),
                         b.reward.get(), 2);
  solutionPtr sol(model.valueIteration());
  // Step 1: state 0 keeps the initial 0, state 1 picks 1. Step 0: state 0
  // inherits that 1; state 1 prefers staying (5) to -DBL_MAX + 5.
  EXPECT_EQ(actionsOf(*sol), (actionRows{{1, 0}, {0, 1}}));
  // State 0's value is the starting extreme at both steps, because NaN plus any future is still
  // NaN and never wins.
  EXPECT_EQ(valuesOf(*sol), (rows{{-DBL_MAX, 5.0}, {-DBL_MAX, 5.0}}));
}

// With horizon 0, solving still returns a solution object: it has no steps but keeps the state
// count.
TEST(FiniteHorizonMDP, HorizonZeroAndNegative) {
  modelBundle b = twoStateModel("max");
  finiteHorizonMDP none("max", b.states.get(), b.actions.get(), b.transPointers(),
                        b.reward.get(), 0);
  solutionPtr sol(none.valueIteration());
  ASSERT_NE(sol, nullptr);
  EXPECT_EQ(sol->getHorizon(), 0);
  EXPECT_EQ(sol->getSize(), 2);
  // The policy's horizon of 0 matches the model's, so the refusal comes from the empty horizon
  // alone.
  solutionPtr empty(new nonStationarySolutionMDP(0, 2));
  double* cost = nullptr;
  EXPECT_EQ(captureStderr([&] { cost = none.policyCost(empty.get(), 0.0, 0); }),
            "Error in finiteHorizonMDP::policyCost: the model's horizon is 0, there is no step to evaluate. Nothing returned.\n");
  EXPECT_EQ(cost, nullptr);

  // A negative horizon reaches an array new with a negative length, which throws
  // std::bad_array_new_length.
  finiteHorizonDiscountedMDP negative("max", b.states.get(), b.actions.get(),
                                      b.transPointers(), b.reward.get(), -1, 0.5);
  EXPECT_THROW(negative.valueIteration(), std::bad_array_new_length);
  // The message reaches stdout before the allocation throws, so the output check holds even though
  // the call throws.
  EXPECT_EQ(captureStdout([&] { EXPECT_THROW(negative.policyIteration(3), std::bad_array_new_length); }),
            "No relevant for finite horizon MDP\n");
}

// A model is usable or not whatever the horizon: an empty transition slot
// is reported even when one step would not read it.
TEST(FiniteHorizonMDP, BrokenModelIsReported) {
  // Breaks the model by removing action 1's transition matrix.
  modelBundle b = twoStateModel("max");
  std::vector<sparseMatrix*> trans = b.transPointers();
  // With horizon 1 only rewards are read, yet the missing slot is still reported.
  trans[1] = nullptr;
  finiteHorizonDiscountedMDP model("max", b.states.get(), b.actions.get(), trans,
                                   b.reward.get(), 1, 0.5);
  nonStationarySolutionMDP* sol = nullptr;
  EXPECT_EQ(captureStderr([&] { sol = model.valueIteration(); }),
            "Error in finiteHorizonDiscountedMDP::valueIteration: no transition matrix for action 1. No solution returned.\n");
  EXPECT_EQ(sol, nullptr);
}

// Per-action reward matrices: the base computes the one-stage rewards.
TEST(FiniteHorizonMDP, RewardsPerAction) {
  modelBundle b = twoStateModel("max");
  // Reward 4 for every move of action 0 and for moving from state 1 with
  // action 1; 0 otherwise: r = (4, 0 / 4, 4).
  std::vector<std::unique_ptr<sparseMatrix>> owned;
  // Raw pointers for the constructors; `owned` keeps the matrices alive and frees them.
  std::vector<sparseMatrix*> rewards;
  for (int a = 0; a < 2; a++) {
    owned.emplace_back(new sparseMatrix(2));
    rewards.push_back(owned.back().get());
  }
  // Action 0 stays, so its rewards sit on the diagonal. Action 1 switches, so only the move from
  // state 1 to state 0 pays. Weighting these by the transitions gives r = (4, 0 / 4, 4).
  owned[0]->setEntry(0, 0, 4.0);
  owned[0]->setEntry(1, 1, 4.0);
  owned[1]->setEntry(1, 0, 4.0);
  finiteHorizonMDP plain("min", b.states.get(), b.actions.get(), b.transPointers(), rewards, 2);
  finiteHorizonDiscountedMDP disc("min", b.states.get(), b.actions.get(), b.transPointers(),
                                  rewards, 2, 0.5);
  solutionPtr p(plain.valueIteration());
  solutionPtr d(disc.valueIteration());
  // r = (4, 0 / 4, 4). Step 1: (0 by switching, 4 by staying: a tie kept
  // at action 0). Step 0 undiscounted: state 0 ties at 4 (action 0), state
  // 1 switches (4 + 0); discounted by 1/2 state 0 switches too (0 + 2).
  EXPECT_EQ(valuesOf(*p), (rows{{4, 4}, {0, 4}}));
  EXPECT_EQ(actionsOf(*p), (actionRows{{0, 1}, {1, 0}}));
  EXPECT_EQ(valuesOf(*d), (rows{{2, 4}, {0, 4}}));
  EXPECT_EQ(actionsOf(*d), (actionRows{{1, 1}, {1, 0}}));
  // The computed reward matrices are not the models' to release.
  plain.clearRew();
  disc.clearRew();
}

// ------------------------------------------------------- policy evaluation

// Two models on the two-state data, for "max" and 3 steps.
struct twoModels {
  // Declared before the two models, so it is built first and its sets and matrices already exist
  // when they take pointers to them.
  modelBundle b = twoStateModel("max");
  finiteHorizonMDP plain{"max", b.states.get(), b.actions.get(), b.transPointers(),
                         b.reward.get(), 3};
  finiteHorizonDiscountedMDP disc{"max", b.states.get(), b.actions.get(),
                                  b.transPointers(), b.reward.get(), 3, 0.5};
};

// Trace: step 2 pays (2, 3). Step 1 stays: 1 + 2 = 3 and 3 + 3 = 6. Step 0 switches: 2 + 6 = 8 and
// 0 + 3 = 3.
TEST(FiniteHorizonPolicyCost, ValuesOfAGivenPolicy) {
  twoModels m;
  // Step 2 pays r(0,1) = 2 and r(1,0) = 3; step 1 stays; step 0 switches.
  solutionPtr p = policyOf({{1, 1}, {0, 0}, {1, 0}});
  double* cost = nullptr;
  EXPECT_EQ(captureStdout([&] { cost = m.plain.policyCost(p.get(), 1.0, 1); }), "");
  // The returned pointer is the policy's own step-0 row, not a new array.
  EXPECT_EQ(cost, p->getValueAtStep(0));
  EXPECT_EQ(valuesOf(*p), (rows{{8, 3}, {3, 6}, {2, 3}}));
  EXPECT_EQ(actionsOf(*p), (actionRows{{1, 1}, {0, 0}, {1, 0}}));

  // The same policy is evaluated again, and the discounted run overwrites the values of the
  // undiscounted one.
  cost = m.disc.policyCost(p.get(), 1.0, 1);
  EXPECT_EQ(cost, p->getValueAtStep(0));
  EXPECT_EQ(valuesOf(*p), (rows{{2 + 0.5 * 4.5, 0 + 0.5 * 2}, {1 + 0.5 * 2, 3 + 0.5 * 3}, {2, 3}}));
}

// Evaluating the optimal policy gives back its values, in the rows the
// caller already holds.
TEST(FiniteHorizonPolicyCost, OptimalPolicyKeepsItsValues) {
  // Runs the same check on both model kinds through the base interface.
  twoModels m;
  for (genericMDP* model : {static_cast<genericMDP*>(&m.plain), static_cast<genericMDP*>(&m.disc)}) {
    solutionPtr sol = solve(*model);
    const rows before = valuesOf(*sol);
    // Row addresses are saved so the test can prove that policyCost writes into the rows the
    // solution already holds.
    double* row0 = sol->getValueAtStep(0);
    double* row2 = sol->getValueAtStep(2);
    EXPECT_EQ(model->policyCost(sol.get(), 0.0, 0), row0);
    EXPECT_EQ(sol->getValueAtStep(2), row2);
    EXPECT_EQ(valuesOf(*sol), before);
  }
}

// Actions of the last step only address the reward matrix (a column it
// does not have reads as 0); those of earlier steps are checked before
// anything is written.
TEST(FiniteHorizonPolicyCost, ActionsOutsideTheSlots) {
  // Row 2 of `last` holds the action indices 5 and -1.
  twoModels m;
  solutionPtr last = policyOf({{0, 0}, {0, 0}, {5, -1}});
  m.plain.policyCost(last.get(), 0.0, 0);
  // Then steps 1 and 0 stay and collect r(., 0) = (1, 3) each.
  EXPECT_EQ(valuesOf(*last), (rows{{2, 6}, {1, 3}, {0, 0}}));

  // Action 2 at step 0 has no transition slot.
  solutionPtr early = policyOf({{0, 2}, {0, 0}, {0, 0}});
  // The last step is written first in backward order, so this sentinel surviving shows the action
  // check runs before any write.
  early->setValueAtStepIndex(2, 0, 42.0);
  EXPECT_THROW(m.disc.policyCost(early.get(), 0.0, 0), std::out_of_range);
  EXPECT_EQ(early->getValueAtStepIndex(2, 0), 42.0);
  // getChain reads step-0 actions, so the same bad action makes it throw as well.
  EXPECT_THROW(m.plain.getChain(early.get()), std::out_of_range);
}

// ----------------------------------------------------------- induced chain

TEST(FiniteHorizonGetChain, StepZeroActionsOnly) {
  twoModels m;
  // Step-0 actions (1, 0): state 0 switches to 1 and state 1 stays at 1, so each row of the chain
  // has one entry, in column 1.
  solutionPtr p = policyOf({{1, 0}, {0, 1}, {1, 1}});
  std::unique_ptr<sparseMatrix> chain(m.plain.getChain(p.get()));
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->origSize, 2);
  EXPECT_EQ(chain->destSize, 2);
  EXPECT_EQ(chain->getNbElts(0), 1);
  EXPECT_EQ(chain->getEntry(0, 1), 1.0);
  EXPECT_EQ(chain->getNbElts(1), 1);
  EXPECT_EQ(chain->getEntry(1, 1), 1.0);
  // Later steps do not matter.
  p->setActionAtStepIndex(1, 0, 1);
  p->setActionAtStepIndex(2, 1, 0);
  std::unique_ptr<sparseMatrix> again(m.disc.getChain(p.get()));
  EXPECT_EQ(again->getEntry(0, 1), 1.0);
  EXPECT_EQ(again->getEntry(1, 1), 1.0);
  // Only step 0 is needed, whatever the model's horizon.
  solutionPtr one = policyOf({{0, 1}});
  // A one-step policy on a three-step model is accepted by getChain.
  again.reset(m.plain.getChain(one.get()));
  EXPECT_EQ(again->getEntry(0, 0), 1.0);
  EXPECT_EQ(again->getEntry(1, 0), 1.0);
}

// ------------------------------------------------------- refused policies

struct refusal {
  // `out` and `err` are the exact text expected on stdout and stderr.
  const char* name;
  bool chain;           // getChain instead of policyCost
  int kind;             // 0 null, 1 feedback, 2 other horizon, 3 too few states, 4 no actions
  const char* out;
  const char* err;
};
void PrintTo(const refusal& c, std::ostream* os) { *os << c.name; }

class FiniteHorizonRefusals : public testing::TestWithParam<refusal> {};

TEST_P(FiniteHorizonRefusals, NullAndPolicyUntouched) {
  const refusal& c = GetParam();
  twoModels m;
  feedbackSolutionMDP feedback;
  // A feedback solution of the right size, refused for its type alone.
  feedback.initVectors(2);
  solutionPtr p;
  // Two steps against the model's horizon of 3.
  if (c.kind == 2) p = policyOf({{0, 0}, {0, 0}});
  // Three steps, but only one state per step.
  if (c.kind == 3) p = policyOf({{0}, {0}, {0}});
  if (c.kind == 4) {
    p = policyOf({{0, 0}, {0, 0}, {0, 0}});
    // Removes the action arrays, so step 0 has no actions to read.
    p->setAction(nullptr);
  }
  // Sentinel value, checked at the end to show that a refused call writes nothing into the policy.
  if (p) p->setValueAtStepIndex(0, 0, 7.0);
  solutionMDP* given = c.kind == 0 ? nullptr : c.kind == 1 ? static_cast<solutionMDP*>(&feedback) : p.get();
  // Starts non-null so the test proves the call really returned null.
  void* result = &m;
  std::string out;
  // stderr is captured around the stdout capture, so each stream is checked on its own.
  const std::string err = captureStderr([&] {
    out = captureStdout([&] {
      result = c.chain ? static_cast<void*>(m.disc.getChain(given))
                       : static_cast<void*>(m.plain.policyCost(given, 0.0, 0));
    });
  });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(err, c.err);
  if (p) EXPECT_EQ(p->getValueAtStepIndex(0, 0), 7.0);
}

// Null and feedback policies are reported on stdout, while size and shape problems go to stderr
// and name the class whose method refused them.
INSTANTIATE_TEST_SUITE_P(
    Policies, FiniteHorizonRefusals,
    testing::Values(
        refusal{"CostNull", false, 0, "Wrong type of policy\n", ""},
        refusal{"CostFeedback", false, 1, "Wrong type of policy\n", ""},
        refusal{"ChainFeedback", true, 1, "Wrong type of policy\n", ""},
        refusal{"CostOtherHorizon", false, 2, "",
                "Error in finiteHorizonMDP::policyCost: the given policy has 2 steps, the model's horizon is 3. Nothing returned.\n"},
        refusal{"CostTooFewStates", false, 3, "",
                "Error in finiteHorizonMDP::policyCost: the given policy covers 1 states, the model has 2. Nothing returned.\n"},
        refusal{"ChainTooFewStates", true, 3, "",
                "Error in finiteHorizonDiscountedMDP::getChain: the given policy covers 1 states, the model has 2. Nothing returned.\n"},
        refusal{"CostNoActions", false, 4, "",
                "Error in finiteHorizonMDP::policyCost: the given policy has no actions for step 0. Nothing returned.\n"},
        refusal{"ChainNoActions", true, 4, "",
                "Error in finiteHorizonDiscountedMDP::getChain: the given policy has no actions for step 0. Nothing returned.\n"}),
    [](const testing::TestParamInfo<refusal>& info) { return info.param.name; });

// ------------------------------------------- solvers that do not apply

TEST(FiniteHorizonMDP, SolversThatDoNotApply) {
  twoModels m;
  for (genericMDP* model : {static_cast<genericMDP*>(&m.plain), static_cast<genericMDP*>(&m.disc)}) {
    // Covers the three solvers, 0 to 2, on each model kind.
    for (int which = 0; which < 3; which++) {
      solutionMDP* raw = nullptr;
      EXPECT_EQ(captureStdout([&] {
                  raw = which == 0   ? model->valueIterationGS(0.1, 10)
                        : which == 1 ? model->policyIterationModified(0.1, 10, 0.1, 10)
                                     : model->policyIteration(10);
                }),
                "No relevant for finite horizon MDP\n");
      // Each one is expected to return an all-zero non-stationary solution with the model's
      // horizon and state count, not null.
      solutionPtr sol(dynamic_cast<nonStationarySolutionMDP*>(raw));
      ASSERT_NE(sol, nullptr);
      EXPECT_EQ(sol->getHorizon(), 3);
      EXPECT_EQ(sol->getSize(), 2);
      EXPECT_EQ(valuesOf(*sol), (rows{{0, 0}, {0, 0}, {0, 0}}));
      EXPECT_EQ(actionsOf(*sol), (actionRows{{0, 0}, {0, 0}, {0, 0}}));
    }
  }
}

// ------------------------------------------------------------------ dumps

TEST(FiniteHorizonMDP, WriteMDP) {
  twoModels m;
  // The qualified call skips virtual dispatch, giving the base dump that each model's own dump
  // must end with.
  const std::string base = captureStdout([&] { m.plain.genericMDP::writeMDP(); });
  EXPECT_EQ(captureStdout([&] { m.plain.writeMDP(); }),
            "#############################################\n"
            "write Finite Horizon MDP\n"
            "MDP Criteria : finiteHorizon \n"
            "Horizon: 3\n" + base);
  // The discounted dump's banner and blank lines differ from the plain one, and it adds the
  // discount factor.
  EXPECT_EQ(captureStdout([&] { m.disc.writeMDP(); }),
            "##############################################\n\n"
            "write Finite Horizon MDP with Discounted Costs\n\n"
            "MDP Criteria : finiteHorizonDiscounted \n"
            "Horizon: 3\n"
            "Discount Factor: 0.500000\n" + base);
}

// ------------------------------------------------------------ cross-check

// Straight transcription of the algorithms: walks with firstState /
// nextState / index, rewards with getEntry, the future with
// evaluateValueState on the action's matrix.
struct plainFinite {
  // Borrowed: the bundle must outlive this object.
  modelBundle& b;
  // Chooses both the comparison and the starting extreme, DBL_MAX for minimising and -DBL_MAX
  // otherwise.
  bool isMin;
  int H;
  bool discounted;
  double beta;

  // The state count comes from the set's cardinal, not from any matrix.
  int n() const { return static_cast<int>(b.states->cardinal()); }
  // One-step value: the reward plus the expected value of V under action a's matrix, scaled by
  // beta only when discounted. at() throws for an action without a slot.
  double C(int s, int a, double* V) const {
    const double future = b.trans.at(a)->evaluateValueState(V, s);
    if (discounted) return b.reward->getEntry(s, a) + beta * future;
    return b.reward->getEntry(s, a) + future;
  }

  // Both tables are sized anew, so any earlier contents are dropped.
  void induction(rows& V, actionRows& P) const {
    V.assign(H, std::vector<double>(n()));
    P.assign(H, std::vector<int>(n()));
    // Walk buffers sized totNbDims() + 1 and zero-filled before firstState sets them.
    std::vector<int> sbuf(b.states->totNbDims() + 1, 0), abuf(b.actions->totNbDims() + 1, 0);
    // Declared once per call, not per state or step, to reproduce the carry-over of the chosen
    // action tested above.
    int chosen = 0;
    for (int t = H - 1; t >= 0; t--) {
      b.states->firstState(sbuf.data());
      // Visits states in walk order; for a reversed interval this differs from index order, so
      // results are stored by index.
      for (long i = 0; i < b.states->cardinal(); i++) {
        const int s = b.states->index(sbuf.data());
        double best = isMin ? DBL_MAX : -DBL_MAX;
        b.actions->firstState(abuf.data());
        for (long j = 0; j < b.actions->cardinal(); j++) {
          const int a = b.actions->index(abuf.data());
          // The last step counts its reward alone, with no future and no discount.
          const double x = t == H - 1 ? b.reward->getEntry(s, a) : C(s, a, V[t + 1].data());
          // The comparison is strict, so a tie keeps the action met earlier in the walk, and a NaN
          // candidate never wins.
          if (isMin ? x < best : x > best) {
            best = x;
            chosen = a;
          }
          b.actions->nextState(abuf.data());
        }
        V[t][s] = best;
        P[t][s] = chosen;
        b.states->nextState(sbuf.data());
      }
    }
  }

  // Same backward recursion, but with the action read from the policy instead of chosen.
  rows evaluate(const actionRows& P) const {
    rows W(H, std::vector<double>(n()));
    std::vector<int> sbuf(b.states->totNbDims() + 1, 0);
    for (int t = H - 1; t >= 0; t--) {
      b.states->firstState(sbuf.data());
      for (long i = 0; i < b.states->cardinal(); i++) {
        const int s = b.states->index(sbuf.data());
        const int a = P[t][s];
        W[t][s] = t == H - 1 ? b.reward->getEntry(s, a) : C(s, a, W[t + 1].data());
        b.states->nextState(sbuf.data());
      }
    }
    return W;
  }
};

// The same model seeds and shapes as the value-iteration cross-check, with a horizon in place of
// tolerance and iteration limits.
struct crossCase {
  const char* name;
  bool reversedStates;
  const char* rule;
  bool discounted;
  double beta;
  int H;
  unsigned seed;
};
void PrintTo(const crossCase& c, std::ostream* os) { *os << c.name; }

class FiniteHorizonCrossCheck : public testing::TestWithParam<crossCase> {};

TEST_P(FiniteHorizonCrossCheck, MatchesThePlainAlgorithmsBitForBit) {
  const crossCase& c = GetParam();
  // The bundle's own discount of 0.5 is separate from the case's beta, which only the finite model
  // and plainFinite use.
  modelBundle b = randomModel(c.reversedStates ? new reversedInterval(0, 5) : smallBox(),
                              c.rule, 0.5, c.seed);
  // Only the exact text "min" minimises here, matching the models, where any other rule text
  // maximises.
  plainFinite plain{b, std::string(c.rule) == "min", c.H, c.discounted, c.beta};
  std::unique_ptr<genericMDP> model = finiteModel(b, c.rule, c.H, c.discounted, c.beta);

  solutionPtr sol = solve(*model);
  ASSERT_NE(sol, nullptr);
  rows V;
  actionRows P;
  plain.induction(V, P);
  expectSameBits(valuesOf(*sol), V);
  EXPECT_EQ(actionsOf(*sol), P);

  // With beta = 1 the discounted model gives the undiscounted results.
  if (!c.discounted) {
    std::unique_ptr<genericMDP> one = finiteModel(b, c.rule, c.H, true, 1.0);
    solutionPtr same = solve(*one);
    expectSameBits(valuesOf(*same), V);
    EXPECT_EQ(actionsOf(*same), P);
  }

  // A policy using every action at every step.
  const int n = plain.n();
  // Action (7s + t + 1) mod 3: at step 0, states 0, 1 and 2 get actions 1, 2 and 0.
  actionRows pol(c.H, std::vector<int>(n));
  for (int t = 0; t < c.H; t++)
    for (int s = 0; s < n; s++) pol[t][s] = (7 * s + t + 1) % 3;
  solutionPtr p = policyOf(pol);
  ASSERT_NE(model->policyCost(p.get(), 0.0, 0), nullptr);
  expectSameBits(valuesOf(*p), plain.evaluate(pol));

  // Used only to build the expected chain; its discount plays no part there.
  plainModel chains{b, plain.isMin, 0.5};
  std::unique_ptr<sparseMatrix> chain(model->getChain(p.get()));
  // Built from the step-0 actions alone, matching what getChain reads.
  std::unique_ptr<sparseMatrix> want = chains.chain(pol[0]);
  ASSERT_NE(chain, nullptr);
  // Entries are compared by position in each row, so both matrices must store their columns in the
  // same order, not just hold the same values.
  for (int i = 0; i < n; i++) {
    ASSERT_EQ(chain->getNbElts(i), want->getNbElts(i)) << "row " << i;
    for (int k = 0; k < want->getNbElts(i); k++) {
      EXPECT_EQ(chain->getCol(i, k), want->getCol(i, k)) << "row " << i;
      EXPECT_TRUE(sameValue(chain->getEntryByCol(i, k), want->getEntryByCol(i, k))) << "row " << i;
    }
  }
}

// The cases cover both walk orders, both rules, and discounted and undiscounted models, with
// horizons from 4 to 7.
INSTANTIATE_TEST_SUITE_P(
    Models, FiniteHorizonCrossCheck,
    testing::Values(crossCase{"BoxMin", false, "min", false, 0.0, 6, 21},
                    crossCase{"BoxMaxDiscounted", false, "max", true, 0.9, 5, 22},
                    crossCase{"ReversedWalkMax", true, "max", false, 0.0, 4, 23},
                    crossCase{"ReversedWalkMinDiscounted", true, "min", true, 0.7, 7, 24}),
    [](const testing::TestParamInfo<crossCase>& info) { return info.param.name; });

}  // namespace
