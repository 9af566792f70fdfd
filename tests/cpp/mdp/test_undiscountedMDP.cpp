// What averageMDP and totalRewardMDP have in common, checked on both: the
// solvers they do not offer, the dump, the constructor forms and the
// refusal of a policy of the wrong type. Each criterion's texts and its
// small model are in its row of criterionCase.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "capture.h"
#include "mdp/averageMDP.h"
#include "mdp/discountedModels.h"
#include "mdp/solverResults.h"
#include "mdp/totalRewardMDP.h"
#include "mdp/undiscountedModels.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/solutionMDP.h"

namespace {

template <class M>
struct criterionCase;

template <>
struct criterionCase<averageMDP> {
  static modelBundle model() { return mixingModel(); }
  static constexpr int states = 2;
  static constexpr const char* unavailable = "Warning NOT Implemented\nWarning NOT Implemented\n";
  static constexpr const char* dumpRule = "max";
  static constexpr const char* title =
      "#############################################\n"
      "write Average MDP\n"
      "MDP Criteria : average \n";
  // The first solver run on a model whose matrices are not in yet, and
  // what it says; the epsilon of the runs that compare the forms.
  static solutionMDP* solveEarly(averageMDP& m) { return m.valueIteration(0.01, 100); }
  static constexpr const char* missingMatrix =
      "Error in averageMDP::valueIteration: no transition matrix for action 0. No solution returned.\n";
  static constexpr double epsilon = 0.01;
};

template <>
struct criterionCase<totalRewardMDP> {
  static modelBundle model() { return absorbingModel(); }
  static constexpr int states = 3;
  static constexpr const char* unavailable =
      "#valueIterationGS Not Implemented \t return NULL\n"
      "# policyIteration Not Implemented \t return NULL\n";
  static constexpr const char* dumpRule = "min";
  static constexpr const char* title =
      "#############################################\n"
      "write total Reward MDP\n"
      "MDP Criteria : total reward \n";
  static solutionMDP* solveEarly(totalRewardMDP& m) { return m.policyIterationModified(0.1, 10, 0.1, 10); }
  static constexpr const char* missingMatrix =
      "Error in totalRewardMDP::policyIterationModified: no transition matrix for action 0. No solution returned.\n";
  static constexpr double epsilon = 0.0;
};

template <class M>
class UndiscountedModel : public testing::Test {};

using criteria = testing::Types<averageMDP, totalRewardMDP>;
struct criterionName {
  template <class M>
  static std::string GetName(int) {
    return std::is_same<M, averageMDP>::value ? "Average" : "TotalReward";
  }
};
TYPED_TEST_SUITE(UndiscountedModel, criteria, criterionName);

TYPED_TEST(UndiscountedModel, UnavailableSolversPrintTheirNotice) {
  using C = criterionCase<TypeParam>;
  modelBundle b = C::model();
  auto model = modelOn<TypeParam>(b, "min");
  std::string out = captureStdout([&] {
    EXPECT_EQ(model->valueIterationGS(0.1, 10), nullptr);
    EXPECT_EQ(model->policyIteration(10), nullptr);
  });
  EXPECT_EQ(out, C::unavailable);
}

// The criterion lines come first, then the model dump of the base.
TYPED_TEST(UndiscountedModel, WriteMDPPrecedesTheDump) {
  using C = criterionCase<TypeParam>;
  modelBundle b = C::model();
  auto model = modelOn<TypeParam>(b, C::dumpRule);
  const std::string dump = baseDump(b, C::dumpRule);
  std::string out = captureStdout([&] { model->writeMDP(); });
  EXPECT_EQ(out, C::title + dump);
}

// The three constructor forms give the same model once the matrices are
// in; before that the solvers refuse.
TYPED_TEST(UndiscountedModel, ConstructorForms) {
  using C = criterionCase<TypeParam>;
  modelBundle b = C::model();
  constructorForms<TypeParam> forms(b, "min");
  solutionMDP* missing = nullptr;
  std::string err = captureStderr([&] { missing = C::solveEarly(*forms.later); });
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(err, C::missingMatrix);
  forms.addAll(b);

  solutionPtr s1, s2, s3;
  captureStdout([&] {
    s1.reset(forms.direct->valueIteration(C::epsilon, 100));
    s2.reset(forms.computed->valueIteration(C::epsilon, 100));
    s3.reset(forms.later->valueIteration(C::epsilon, 100));
  });
  for (feedbackSolutionMDP* sol : {s2.get(), s3.get()}) {
    ASSERT_NE(sol, nullptr);
    EXPECT_EQ(valuesOf(sol, C::states), valuesOf(s1.get(), C::states));
    EXPECT_EQ(actionsOf(sol, C::states), actionsOf(s1.get(), C::states));
    EXPECT_EQ(sol->getAvgCost(), s1->getAvgCost());
  }
}

TYPED_TEST(UndiscountedModel, WrongTypeOfPolicy) {
  modelBundle b = criterionCase<TypeParam>::model();
  auto model = modelOn<TypeParam>(b, "min");
  solutionMDP notFeedback;
  for (solutionMDP* p : {static_cast<solutionMDP*>(nullptr), &notFeedback}) {
    std::string out = captureStdout([&] {
      EXPECT_EQ(model->policyCost(p, 0.1, 10), nullptr);
      EXPECT_EQ(model->getChain(p), nullptr);
    });
    EXPECT_EQ(out, "Wrong type of policy\nWrong type of policy\n");
  }
}

}  // namespace
