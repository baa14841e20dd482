#pragma once

// GoogleTest shows a parameterised case by printing it. A table's case struct with a `name`
// member prints as that name, through this one operator: GoogleTest finds it by
// argument-dependent lookup because it sits in the same unnamed namespace as the tables of the
// test file that includes it (every test file keeps its cases in its unnamed namespace). A
// PrintTo template would tie with GoogleTest's own.

#include <ostream>

namespace
{
template<typename Case>
auto operator<< (std::ostream& os, const Case& c) -> decltype (os << c.name)
{
    return os << c.name;
}
} // namespace
