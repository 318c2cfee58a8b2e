#pragma once

namespace common {

// One visitor for std::visit out of a lambda per alternative.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

// clang 14 (the fuzz build's) does not deduce an aggregate's template
// arguments from its initialisers by itself.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace common
