// A handler's error trap: the body stops at its first failure, which then
// goes to the handler's own report.
#pragma once

#include "platform/errors.h"

#include <exception>

namespace morvex {

template <typename Body, typename OnFailure>
void trap(Body&& body, OnFailure&& onFailure)
{
    try {
        body();
    } catch (...) {
        onFailure(currentFailure(std::current_exception()));
    }
}

}  // namespace morvex
