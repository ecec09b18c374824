// The part of port discovery that is the same on every system: the default port, port names
// from the command line and a port described in one line. The systems' own parts are in
// PortDiscovery.cpp (sysfs and the port directory) and PortDiscoveryWin32.cpp (SetupAPI).
#include "ports/PortDiscovery.h"

#include "Serial/NetworkPortName.h"
#include "Serial/PortNames.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

// Rule-named boards win outright: two or more of them come back as choices without a fall back to
// the generic search, so a lone CDC-ACM device never overrides an ambiguous set of named boards.
DefaultPort ChooseDefaultPort() {
    std::vector<BoardCandidate> named = FindBoardsNamedByRule();
    if (named.size() == 1) {
        return {named.front(), {}};
    }
    if (named.size() > 1) {
        return {std::nullopt, named};
    }
    // Reached only when no rule names any board.
    std::vector<BoardCandidate> candidates = FindBoardCandidates();
    if (candidates.size() == 1) {
        return {candidates.front(), {}};
    }
    // Zero or several candidates: no board, and the caller gets the whole list to show (possibly
    // empty).
    return {std::nullopt, candidates};
}

// A failing canonical() (for example a path that does not exist) sets the error instead of
// throwing, so the caller always gets a usable path to compare or use as a map key.
std::filesystem::path CanonicalDevice(const std::string& device) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(device, error);
    return error ? std::filesystem::path(device) : canonical;
}

// Only all-digit arguments of one to seven characters become COM names: "7" gives "COM7",
// "12345678" and "COM3" stay as they are, and an empty argument stays empty.
std::string PortNameFromArgument(const std::string& argument) {
    const bool number = !argument.empty() && argument.size() < 8 &&
                        std::all_of(argument.begin(), argument.end(), [](char c) {
                            return std::isdigit(static_cast<unsigned char>(c));
                        });
    return number ? "COM" + argument : argument;
}

// An empty result means the argument is usable. Network forms are judged by serial's own rules,
// and any other form passes when its COM form can be a port. For example, label "--port" with an
// argument x that cannot be a port gives "--port x cannot be a port; give …".
std::string PortArgumentProblem(const std::string& argument, const std::string& label) {
    if (argument.empty()) {
        return label + " is empty";
    }
    if (!serial::LooksLikeNetworkPortName(argument)) {
        return serial::CanBePortName(PortNameFromArgument(argument))
                   ? ""
                   : label + " " + argument + " cannot be a port; give " + serial::PortNameForms() +
                         ", a number n for COM<n>, or rfc2217://HOST:PORT or "
                         "socket://HOST:PORT for a board behind ser2net";
    }
    const std::string problem = serial::NetworkPortNameProblem(argument);
    return problem.empty() ? "" : label + " " + argument + ": " + problem;
}

std::optional<std::string> PortFromEnvironment() {
    const char* value = std::getenv(kPortVariable);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// Empty parts are skipped, so separators never double and a port with nothing known gives an empty
// string. The order is USB, then driver, then registered, then rule link.
std::string PortDetails(const PortEntry& port) {
    std::string text;
    auto append = [&text](const std::string& part) {
        if (!part.empty()) {
            text += (text.empty() ? "" : ", ") + part;
        }
    };
    if (port.usb) {
        std::string usb = "USB " + port.usb->vendorId + ":" + port.usb->productId;
        for (const std::string* name : {&port.usb->manufacturer, &port.usb->product}) {
            if (!name->empty()) {
                usb += " " + *name;
            }
        }
        append(usb);
    }
    append(port.driver);
    if (port.registered) {
        append("registered");
    }
    if (!port.ruleLink.empty()) {
        append("the board " + port.ruleLink + " (its udev rule)");
    }
    return text;
}
