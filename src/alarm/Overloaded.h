#pragma once

namespace vellomar {

// One visitor from several lambdas, for std::visit: a case without a lambda fails to compile.
template <class... Lambdas> struct Overloaded : Lambdas... {
    using Lambdas::operator()...;
};

} // namespace vellomar
