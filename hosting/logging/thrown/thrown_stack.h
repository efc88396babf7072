#pragma once

#include <exception>
#include <optional>
#include <string>

namespace hosting::logging {

// The stack of the thread that threw `failure`, as it stood at the throw, in
// the form of current_stack(), its first frame the function that threw. None
// when this thread did not record that throw (an exception made without a
// throw expression, thrown on another thread, or pushed out of the last few
// throws of this thread).
//
// Every throw of a program linked with this library records its raw frame
// addresses in a small ring of the throwing thread; names are looked up only
// here, so a throw costs one walk of its stack and no allocation. Programs
// only: a loadable module must not carry it (it defines __cxa_throw).
std::optional<std::string> thrown_stack(const std::exception_ptr& failure);

}  // namespace hosting::logging
