#pragma once

// What happens to a navigation the web view is about to make: decided by the navigation policy, carried
// out by the shell (in the web process extension too, which needs nothing else of the shell).

namespace tideloom {

enum class NavigationDecision {
    Allow,
    OpenExternally, // cancel, and hand the URL to the system's default handler
    Refuse,         // cancel, nothing else
};

}
