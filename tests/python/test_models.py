"""Every criterion is usable from Python: built from the same ingredients,
solved, and its result handed back as a non-owning proxy of the declared
solution class."""
import pytest

import pyZelvaneMDP as z

CRITERIA = {  # name: (build from the fixture's ingredients, solve, declared result class)
    "discounted": (lambda m: z.discountedMDP("max", m.states, m.actions, m.trans, m.reward, 0.5),
                   lambda mdp: mdp.valueIteration(1e-9, 1000), z.feedbackSolutionMDP),
    "average": (lambda m: z.averageMDP("max", m.states, m.actions, m.trans, m.reward),
                lambda mdp: mdp.relativeValueIteration(1e-9, 1000), z.feedbackSolutionMDP),
    "total reward": (lambda m: z.totalRewardMDP("max", m.states, m.actions, m.trans, m.reward),
                     lambda mdp: mdp.valueIteration(1e-9, 3), z.feedbackSolutionMDP),
    "finite horizon": (lambda m: z.finiteHorizonMDP("max", m.states, m.actions, m.trans, m.reward, 3),
                       lambda mdp: mdp.valueIteration(), z.nonStationarySolutionMDP),
    "finite horizon discounted": (
        lambda m: z.finiteHorizonDiscountedMDP("max", m.states, m.actions, m.trans, m.reward, 3, 0.5),
        lambda mdp: mdp.valueIteration(), z.nonStationarySolutionMDP),
}


@pytest.mark.parametrize("name", sorted(CRITERIA))
def test_each_criterion_solves_and_returns_a_borrowed_solution(model, name, capfd):
    build, solve, declared = CRITERIA[name]
    mdp = build(model)
    solution = solve(mdp)
    assert type(solution) is declared and not solution.this.own()
    solution.writeSolution()
    assert "#Print solution of an MDP problem" in capfd.readouterr().out
    solution.this.acquire()


def test_finite_horizon_values_by_step(model):
    # Staying in state 0 earns 1, moving from state 1 earns 2, nothing else
    # earns. Backward from the last step: (1, 2), then (2, 3), then (3, 4);
    # in state 0 at the first step staying (1 + 2) ties moving (0 + 3), and
    # the tie keeps the first action.
    mdp = z.finiteHorizonMDP("max", model.states, model.actions, model.trans, model.reward, 3)
    solution = mdp.valueIteration()
    solution.this.acquire()
    assert solution.getHorizon() == 3
    assert [solution.getValueAtStepIndex(0, s) for s in range(2)] == [3.0, 4.0]
    assert [solution.getActionAtStepIndex(0, s) for s in range(2)] == [0, 1]


def test_average_gain_of_the_best_policy(model):
    # Staying in state 0 earns 1 per step; the cycle 0 -> 1 -> 0 earns 0 + 2
    # over two steps: the best gain is 1.
    mdp = z.averageMDP("max", model.states, model.actions, model.trans, model.reward)
    solution = mdp.relativeValueIteration(1e-9, 1000)
    solution.this.acquire()
    assert solution.getAvgCost() == pytest.approx(1.0)
