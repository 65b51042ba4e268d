/*
 * Returns whatever the runner in computer_name gives for `hostnamectl --pretty`, unchanged.
 */
#include "platform/scutil.hpp"

#include "platform/computer_name.hpp"

namespace velmar_lib::scutil {

std::optional<std::string> computer_name() {
    return computer_name::run("hostnamectl", {"--pretty"});
}

}  // namespace velmar_lib::scutil
