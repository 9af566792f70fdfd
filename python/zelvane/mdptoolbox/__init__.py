"""A drop-in for pymdptoolbox, solved by zelvane's C++ engine.

Where a script did ``import mdptoolbox.mdp, mdptoolbox.example``, it can
do::

    from zelvane.mdptoolbox import mdp, example

and keep the rest: `example` builds the same models (forest, rand, small)
and `mdp` has the same solver classes (ValueIteration, ValueIterationGS,
PolicyIteration, PolicyIterationModified, RelativeValueIteration,
FiniteHorizon, LP, QLearning) with the same arguments, stopping rules and
attributes.
"""
from . import example, mdp

__all__ = ["example", "mdp"]
