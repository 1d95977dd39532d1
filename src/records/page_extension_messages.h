#pragma once

// What the web process extension and the UI process say to each other.

namespace tideloom {

// Extension to web view, with the address as its one string parameter: the top-level document was to
// go there, the request was cancelled, and the address belongs to the system's default handler.
inline constexpr char const* open_externally_message = "tideloom.open-externally";

// Where the extension sends a top-level request it cancels. A request cancelled outright would make
// WebKit show an empty document in place of the page; this address is one of the program's own, which
// WebKit asks the UI process for and which fails there as a cancelled load, so the page stays as it was.
inline constexpr char const* cancelled_navigation_address = "tideloom://localhost/navigation-cancelled";

}
