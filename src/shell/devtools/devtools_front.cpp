#include "shell/devtools/devtools_front.h"

#include "shell/devtools/devtools_gate.h"
#include "shell/glib_ptr.h"
#include "base/threads.h"

#include <gio/gio.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace tideloom {

namespace {

// After the answer, what the client still sends is read and dropped for a while before the socket
// closes: closing with unread input makes the kernel reset the connection, which can lose the answer.
constexpr auto drain_time = std::chrono::milliseconds(1000);
constexpr size_t drain_limit = 64 * 1024;
constexpr size_t status_line_limit = 1024;

struct Connection;

}

struct DevtoolsFront::State {
    DevtoolsFrontOptions options;
    GMainContextPtr context;
    GMainLoopPtr loop;
    GObjectPtr<GSocketListener> listener;
    GObjectPtr<GCancellable> accept_cancellable;
    // The callbacks of a connection's operations get it by its address; it lives here until none of
    // them is pending.
    std::map<Connection*, std::unique_ptr<Connection>> connections;
    bool accept_pending { false };
    bool stopping { false };
    std::thread thread;
};

namespace {

using State = DevtoolsFront::State;

void close_and_unref(GSocketConnection* stream)
{
    g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
    g_object_unref(stream);
}
// A socket connection that is closed when it is dropped, not only when its last reference goes.
using SocketConnectionPtr = std::unique_ptr<GSocketConnection, FreeWith<close_and_unref>>;

struct Connection {
    State* front { nullptr };
    SocketConnectionPtr client;
    SocketConnectionPtr backend;
    // Cancels what a timer bounds (reading the head, draining) and the watch on the client while an
    // answer is relayed; `cancellable` covers the rest.
    GObjectPtr<GCancellable> timed { g_cancellable_new() };
    GObjectPtr<GCancellable> cancellable { g_cancellable_new() };
    AttachedSourcePtr timer;
    bool timed_out { false };
    bool upgrade { false };
    bool client_ended { false };
    int relay_pending { 0 };
    std::string buffer;
    std::string outgoing; // kept alive while it is being written
    size_t drained { 0 };
    char chunk[8192];

    ~Connection()
    {
        // The timer first, then the client's side before the server's.
        timer.reset();
        client.reset();
        backend.reset();
    }

    GInputStream* client_in() { return g_io_stream_get_input_stream(G_IO_STREAM(client.get())); }
    GOutputStream* client_out() { return g_io_stream_get_output_stream(G_IO_STREAM(client.get())); }
    GInputStream* backend_in() { return g_io_stream_get_input_stream(G_IO_STREAM(backend.get())); }
    GOutputStream* backend_out() { return g_io_stream_get_output_stream(G_IO_STREAM(backend.get())); }
};

void accept_next(State* front);

void quit_when_idle(State* front)
{
    if (front->stopping && !front->accept_pending && front->connections.empty())
        g_main_loop_quit(front->loop.get());
}

// Ends a connection; called only when none of its operations is still pending.
void finish(Connection* c)
{
    auto* front = c->front;
    front->connections.erase(c);
    quit_when_idle(front);
}

void stop_timer(Connection* c) { c->timer.reset(); }

gboolean on_timer(gpointer data)
{
    auto* c = static_cast<Connection*>(data);
    c->timed_out = true;
    g_cancellable_cancel(c->timed.get());
    c->timer.reset(); // a source may take itself off its context while it runs
    return G_SOURCE_REMOVE;
}

void start_timer(Connection* c, std::chrono::milliseconds duration)
{
    stop_timer(c);
    c->timer.reset(g_timeout_source_new(static_cast<guint>(duration.count())));
    g_source_set_callback(c->timer.get(), on_timer, c, nullptr);
    g_source_attach(c->timer.get(), c->front->context.get());
}

// ---- closing: no more output, and the client's last bytes read and dropped ----

void drain(Connection* c);

void on_drained(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* c = static_cast<Connection*>(data);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n <= 0 || c->front->stopping) {
        finish(c);
        return;
    }
    c->drained += static_cast<size_t>(n);
    drain(c);
}

void drain(Connection* c)
{
    if (c->drained >= drain_limit || g_cancellable_is_cancelled(c->timed.get())) {
        finish(c);
        return;
    }
    g_input_stream_read_async(c->client_in(), c->chunk, sizeof c->chunk, G_PRIORITY_DEFAULT, c->timed.get(), on_drained, c);
}

void close_gracefully(Connection* c)
{
    c->backend.reset();
    if (!g_socket_shutdown(g_socket_connection_get_socket(c->client.get()), FALSE, TRUE, nullptr)) {
        finish(c);
        return;
    }
    g_cancellable_reset(c->timed.get());
    c->timed_out = false;
    start_timer(c, drain_time);
    drain(c);
}

// ---- answering the client ourselves ----

void on_answer_written(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* c = static_cast<Connection*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr) || c->front->stopping) {
        finish(c);
        return;
    }
    close_gracefully(c);
}

void answer(Connection* c, DevtoolsRefusal const& refusal)
{
    stop_timer(c);
    c->outgoing = devtools_refusal_response(refusal);
    g_output_stream_write_all_async(c->client_out(), c->outgoing.data(), c->outgoing.size(), G_PRIORITY_DEFAULT,
        c->cancellable.get(), on_answer_written, c);
}

// ---- after the request went to the inspector server ----

void relay_done(Connection* c)
{
    if (--c->relay_pending > 0)
        return;
    if (c->front->stopping || c->client_ended)
        finish(c);
    else
        close_gracefully(c);
}

void on_relayed(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* c = static_cast<Connection*>(data);
    g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, nullptr);
    g_cancellable_cancel(c->timed.get());
    relay_done(c);
}

void watch_client(Connection* c);

// The client's bytes meanwhile are dropped; when it goes away, so does the wait for the server, which
// may keep the connection open after refusing a handshake.
void on_client_watched(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* c = static_cast<Connection*>(data);
    GErrorPtr error;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, out(error));
    if (n > 0 && !c->front->stopping) {
        c->drained += static_cast<size_t>(n);
        if (c->drained < drain_limit)
            watch_client(c);
        else
            relay_done(c);
        return;
    }
    c->client_ended = n == 0 || !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (c->client_ended)
        g_cancellable_cancel(c->cancellable.get());
    relay_done(c);
}

void watch_client(Connection* c)
{
    g_input_stream_read_async(c->client_in(), c->chunk, sizeof c->chunk, G_PRIORITY_DEFAULT, c->timed.get(),
        on_client_watched, c);
}

// Only the server's answer flows, to the client, until the server ends it; nothing more from the
// client reaches the server, so a second request on the connection goes unanswered rather than
// unchecked.
void relay_answer(Connection* c)
{
    c->relay_pending = 2;
    g_output_stream_splice_async(c->client_out(), c->backend_in(), G_OUTPUT_STREAM_SPLICE_NONE, G_PRIORITY_DEFAULT,
        c->cancellable.get(), on_relayed, c);
    watch_client(c);
}

void on_spliced(GObject*, GAsyncResult* result, gpointer data)
{
    auto* c = static_cast<Connection*>(data);
    g_io_stream_splice_finish(result, nullptr);
    finish(c);
}

bool is_switching_protocols(std::string_view response)
{
    auto line = response.substr(0, response.find("\r\n"));
    return line.starts_with("HTTP/1.1 101 ") || line == "HTTP/1.1 101";
}

void on_status_written(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* c = static_cast<Connection*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr) || c->front->stopping) {
        finish(c);
        return;
    }
    if (!is_switching_protocols(c->outgoing)) {
        relay_answer(c);
        return;
    }
    g_io_stream_splice_async(G_IO_STREAM(c->client.get()), G_IO_STREAM(c->backend.get()), G_IO_STREAM_SPLICE_NONE,
        G_PRIORITY_DEFAULT, c->cancellable.get(), on_spliced, c);
}

void read_status(Connection* c);

void on_status_read(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* c = static_cast<Connection*>(data);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n < 0 || c->front->stopping) {
        finish(c);
        return;
    }
    c->buffer.append(c->chunk, static_cast<size_t>(n));
    if (n > 0 && c->buffer.find("\r\n") == std::string::npos && c->buffer.size() < status_line_limit) {
        read_status(c);
        return;
    }
    // Everything read so far goes to the client; whether more may follow both ways depends on the status.
    c->outgoing = std::move(c->buffer);
    c->buffer.clear();
    g_output_stream_write_all_async(c->client_out(), c->outgoing.data(), c->outgoing.size(), G_PRIORITY_DEFAULT,
        c->cancellable.get(), on_status_written, c);
}

void read_status(Connection* c)
{
    g_input_stream_read_async(c->backend_in(), c->chunk, sizeof c->chunk, G_PRIORITY_DEFAULT, c->cancellable.get(),
        on_status_read, c);
}

void on_forwarded(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* c = static_cast<Connection*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr) || c->front->stopping) {
        finish(c);
        return;
    }
    if (c->upgrade) {
        // The server may refuse the handshake and keep the connection for more requests: wait for its
        // status before letting the client's bytes through.
        c->buffer.clear();
        read_status(c);
    } else {
        relay_answer(c);
    }
}

void on_backend_connected(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* c = static_cast<Connection*>(data);
    c->backend.reset(g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, nullptr));
    if (c->front->stopping) {
        finish(c);
        return;
    }
    if (!c->backend) {
        answer(c, { 502, "The web inspector is not running." });
        return;
    }
    g_output_stream_write_all_async(c->backend_out(), c->outgoing.data(), c->outgoing.size(), G_PRIORITY_DEFAULT,
        c->cancellable.get(), on_forwarded, c);
}

// ---- the request head ----

void decide(Connection* c, size_t head_length)
{
    auto head = std::string_view(c->buffer).substr(0, head_length);
    auto verdict = check_devtools_request(head, c->front->options.port);
    if (auto const* refusal = std::get_if<DevtoolsRefusal>(&verdict)) {
        answer(c, *refusal);
        return;
    }
    auto& pass = std::get<DevtoolsPass>(verdict);
    stop_timer(c);
    c->upgrade = pass.upgrade;
    c->outgoing = std::move(pass.head);
    // What came after the head is a WebSocket's first bytes, or a second request, which is dropped.
    if (c->upgrade)
        c->outgoing.append(c->buffer, head_length);
    c->buffer.clear();

    auto address = adopt_object(g_inet_socket_address_new_from_string("127.0.0.1", c->front->options.backend_port));
    auto socket_client = adopt_object(g_socket_client_new());
    // Straight to the loopback port: no system proxy resolver (a thread and the desktop's settings).
    g_socket_client_set_enable_proxy(socket_client.get(), FALSE);
    // The pending connect keeps the client alive for itself.
    g_socket_client_connect_async(socket_client.get(), G_SOCKET_CONNECTABLE(address.get()), c->cancellable.get(),
        on_backend_connected, c);
}

void read_head(Connection* c);

void on_head_read(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* c = static_cast<Connection*>(data);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (c->front->stopping) {
        finish(c);
        return;
    }
    if (c->timed_out) {
        answer(c, { 408, "The request did not arrive in time." });
        return;
    }
    if (n <= 0) {
        finish(c);
        return;
    }
    c->buffer.append(c->chunk, static_cast<size_t>(n));
    auto head_length = request_head_length(c->buffer);
    if (head_length && *head_length <= devtools_head_limit) {
        decide(c, *head_length);
        return;
    }
    if (head_length || c->buffer.size() > devtools_head_limit) {
        answer(c, { 431, "The request head is too large." });
        return;
    }
    read_head(c);
}

void read_head(Connection* c)
{
    g_input_stream_read_async(c->client_in(), c->chunk, sizeof c->chunk, G_PRIORITY_DEFAULT, c->timed.get(), on_head_read, c);
}

// ---- accepting ----

gboolean on_accept_retry(gpointer data)
{
    auto* front = static_cast<State*>(data);
    front->accept_pending = false;
    if (front->stopping)
        quit_when_idle(front);
    else
        accept_next(front);
    return G_SOURCE_REMOVE;
}

void on_accepted(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* front = static_cast<State*>(data);
    GErrorPtr error;
    SocketConnectionPtr client(g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, out(error)));
    if (!client) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) || front->stopping) {
            front->accept_pending = false;
            quit_when_idle(front);
        } else {
            // Out of descriptors, say: try again a little later rather than spin.
            GSourcePtr retry(g_timeout_source_new(100));
            g_source_set_callback(retry.get(), on_accept_retry, front, nullptr);
            g_source_attach(retry.get(), front->context.get());
        }
        return;
    }
    front->accept_pending = false;
    if (front->stopping || static_cast<int>(front->connections.size()) >= front->options.max_connections) {
        client.reset(); // refused: closed at once
    } else {
        auto owned = std::make_unique<Connection>();
        auto* c = owned.get();
        c->front = front;
        c->client = std::move(client);
        front->connections.emplace(c, std::move(owned));
        start_timer(c, front->options.head_timeout);
        read_head(c);
    }
    if (front->stopping)
        quit_when_idle(front);
    else
        accept_next(front);
}

void accept_next(State* front)
{
    front->accept_pending = true;
    g_socket_listener_accept_async(front->listener.get(), front->accept_cancellable.get(), on_accepted, front);
}

gboolean on_stop(gpointer data)
{
    auto* front = static_cast<State*>(data);
    front->stopping = true;
    g_cancellable_cancel(front->accept_cancellable.get());
    g_socket_listener_close(front->listener.get());
    for (auto const& [c, owned] : front->connections) {
        g_cancellable_cancel(c->timed.get());
        g_cancellable_cancel(c->cancellable.get());
    }
    quit_when_idle(front);
    return G_SOURCE_REMOVE;
}

gboolean on_start(gpointer data)
{
    auto* front = static_cast<State*>(data);
    if (!front->stopping)
        accept_next(front);
    return G_SOURCE_REMOVE;
}

}

Result<std::unique_ptr<DevtoolsFront>> DevtoolsFront::open(DevtoolsFrontOptions const& options)
{
    auto state = std::make_unique<State>();
    state->options = options;
    state->context.reset(g_main_context_new());
    state->loop.reset(g_main_loop_new(state->context.get(), FALSE));
    state->accept_cancellable.reset(g_cancellable_new());
    state->listener.reset(g_socket_listener_new());

    auto address = adopt_object(g_inet_socket_address_new_from_string("127.0.0.1", options.port));
    GObjectPtr<GSocketAddress> bound;
    GErrorPtr error;
    bool listening = g_socket_listener_add_address(state->listener.get(), address.get(), G_SOCKET_TYPE_STREAM,
        G_SOCKET_PROTOCOL_TCP, nullptr, out(bound), out(error));
    if (!listening)
        return fail(error->message);
    state->options.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));

    // The first accept starts on the front's thread, so that it and all that follows belong to that
    // thread's context; queued now, it runs before any stop the destructor queues.
    auto* raw = state.get();
    GSourcePtr start(g_idle_source_new());
    g_source_set_callback(start.get(), on_start, raw, nullptr);
    g_source_attach(start.get(), raw->context.get());
    try {
        raw->thread = std::thread([raw] {
            set_current_thread_name("devtools-front");
            g_main_context_push_thread_default(raw->context.get());
            g_main_loop_run(raw->loop.get());
            g_main_context_pop_thread_default(raw->context.get());
        });
    } catch (std::system_error const& thread_error) {
        return fail(std::string("cannot start a thread: ") + thread_error.what());
    }
    return std::unique_ptr<DevtoolsFront>(new DevtoolsFront(std::move(state)));
}

DevtoolsFront::DevtoolsFront(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

DevtoolsFront::~DevtoolsFront()
{
    GSourcePtr stop(g_idle_source_new());
    g_source_set_callback(stop.get(), on_stop, m_state.get(), nullptr);
    g_source_attach(stop.get(), m_state->context.get());
    m_state->thread.join();
}

uint16_t DevtoolsFront::port() const { return m_state->options.port; }

Result<uint16_t> pick_free_loopback_port(std::span<uint16_t const> candidates)
{
    for (uint16_t port : candidates) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail(std::string("cannot make a socket: ") + std::strerror(errno));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (free)
            return port;
    }
    return fail("no free port for the web inspector");
}

}
