#pragma once

namespace vellomar {

// One visitor from several lambdas, for std::visit: a case without a lambda fails to compile.
template <class... Lambdas> struct Overloaded : Lambdas... {
    using Lambdas::operator()...;
};
// Spelled out for compilers that do not deduce an aggregate's arguments by themselves.
template <class... Lambdas> Overloaded(Lambdas...) -> Overloaded<Lambdas...>;

} // namespace vellomar
