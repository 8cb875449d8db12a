#include "webSocketServer/connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/version.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/platform.h"
#include "unit/log/log.h"
#include "webSocketServer/connectionRegistry.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;

namespace {

// How often a connection that waits looks whether its peer has gone.
constexpr std::chrono::milliseconds kPeerWatchPeriod{100};

}  // namespace

Connection::Connection(net::io_context& context, std::shared_ptr<ClientBudget> budget, ConnectionHooks hooks,
                       ConnectionSettings settings)
    : strand(net::make_strand(context)),
      ws(std::make_unique<Stream>(strand)),
      ioc(context),
      budget(std::move(budget)),
      hooks(std::move(hooks)),
      settings(settings),
      upgradeBuffer(settings.upgradeHeaderLimit + 1),
      peerWatch(strand),
      closeDeadline(strand) {
    ws->read_message_max(settings.messageLimit);
    // The first close frame, either way, ends the client: the peer's when it is read, the
    // service's when it is about to be written (a write while the WebSocket is no longer open).
    // Both are told inside Beast's operations, on the strand.
    ws->next_layer().writing = [this] {
        if (phase == Phase::open && !ws->is_open()) guarded("close frame", "exception is ", [this] { end(Ending::closeFrame); });
    };
    ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) guarded("close frame", "exception is ", [this] { end(Ending::closeFrame); });
    });
    // A generator of its own for each id: it reads the system's random source directly.
    boost::uuids::random_generator generator;
    uuid = boost::uuids::to_string(generator());
    LOG(INFO) << "[INFO]:" << "current custom id: " << uuid;
}

Connection::~Connection() {
    // Every way a connection ends has told the budget all it held: nothing of it runs here, where
    // the last holder may be any thread.
    LOG(INFO) << "[INFO]:" << "connection destruction!" << uuid;
}

net::ip::tcp::socket& Connection::getSocket() {
    return beast::get_lowest_layer(*ws).socket();
}

std::string Connection::getUuid() const {
    return uuid;
}

std::size_t Connection::readBufferCapacity() const {
    return readBuffer.capacity();
}

template <class Handler>
void Connection::guarded(const char* name, const char* exceptionText, Handler&& handler) {
    try {
        if (hooks.enteringHandler) hooks.enteringHandler(name);
        handler();
    } catch (const std::exception& e) {
        LOG(ERROR) << "[ERROR]:" << exceptionText << e.what();
        try {
            end(Ending::exception);
        } catch (const std::exception& again) {
            LOG(ERROR) << "[ERROR]:" << "exception is " << again.what();
            closeSocket();
        }
    }
}

void Connection::start() {
    // A message goes out as several frames, each its own write, and an event often follows an
    // answer at once: with Nagle's algorithm each such write would wait for the client's delayed
    // acknowledgement of the one before. A failure only costs that wait.
    boost::system::error_code ignored;
    getSocket().set_option(net::ip::tcp::no_delay(true), ignored);
    // The listener's completion runs outside this connection's strand; the handshake starts on it.
    net::dispatch(strand, [self = shared_from_this()] {
        self->guarded("handshake", "websocket async accept exception is ", [&] {
            // The upgrade request is read here, not inside the WebSocket stream's small buffer of
            // its own, so that a browser's cookies fit; nothing may hold a socket for ever, so the
            // opening and closing handshakes are bounded, and an idle peer is pinged.
            self->upgrade.emplace();
            self->upgrade->header_limit(static_cast<std::uint32_t>(self->settings.upgradeHeaderLimit));
            beast::get_lowest_layer(*self->ws).expires_after(self->settings.handshakeTimeout);
            http::async_read(self->ws->next_layer(), self->upgradeBuffer, *self->upgrade,
                             [self](boost::system::error_code ec, std::size_t) { self->onUpgradeRead(ec); });
        });
    });
}

void Connection::onUpgradeRead(boost::system::error_code ec) {
    guarded("handshake", "websocket async accept exception is ", [&] {
        beast::get_lowest_layer(*ws).expires_never();
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            handshakeFailed(ec);
            return refuseUpgrade();
        }
        if (ec) return handshakeFailed(ec);
        // The WebSocket's own timeouts from here on: its handshake's bounds the answer.
        setIdleTimeout(settings.idleTimeout);
        ws->async_accept(upgrade->get(), beast::bind_front_handler(&Connection::onAccept, shared_from_this()));
    });
}

void Connection::refuseUpgrade() {
    auto answer = std::make_shared<http::response<http::empty_body>>(http::status::request_header_fields_too_large, 11);
    answer->set(http::field::server, BOOST_BEAST_VERSION_STRING);
    answer->set(http::field::connection, "close");
    answer->prepare_payload();
    beast::get_lowest_layer(*ws).expires_after(settings.handshakeTimeout);
    http::async_write(ws->next_layer(), *answer,
                      [self = shared_from_this(), answer](boost::system::error_code ec, std::size_t) {
                          self->guarded("handshake", "websocket async accept exception is ", [&] {
                              if (ec) return self->closeSocket();
                              self->drainThenClose();
                          });
                      });
}

void Connection::drainThenClose() {
    // Closed while the rest of the request is unread, the socket would be reset and the answer
    // lost: the service ends its side and reads what still comes, within the handshake's time.
    boost::system::error_code ignored;
    getSocket().shutdown(net::socket_base::shutdown_send, ignored);
    upgradeBuffer.consume(upgradeBuffer.size());
    ws->next_layer().async_read_some(
        upgradeBuffer.prepare(std::min<std::size_t>(settings.upgradeHeaderLimit, 4096)),
        [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            self->guarded("handshake", "websocket async accept exception is ", [&] {
                if (ec) return self->closeSocket();
                self->drainThenClose();
            });
        });
}

void Connection::setIdleTimeout(std::chrono::milliseconds idle) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = settings.handshakeTimeout;
    timeouts.idle_timeout = idle.count() > 0 ? idle : websocket::stream_base::none();
    timeouts.keep_alive_pings = true;
    ws->set_option(timeouts);
}

void Connection::handshakeFailed(boost::system::error_code ec) {
    LOG(ERROR) << "[ERROR]:" << "websocket accept failed, err is " << ec.what();
    if (hooks.memoryReleased) hooks.memoryReleased();
}

void Connection::onAccept(boost::system::error_code ec) {
    guarded("accept", "websocket async accept exception is ", [&] {
        upgrade.reset();
        upgradeBuffer = beast::flat_buffer();
        if (ec) return handshakeFailed(ec);
        phase = Phase::open;
        ConnectionRegistry::getInstance().addConnection(shared_from_this());
        // The budget calls these on the network thread while the connection lives.
        ClientBudget::Reader reader;
        reader.read = [weak = weak_from_this()](std::size_t bytes) {
            const std::shared_ptr<Connection> self = weak.lock();
            if (!self) return;
            self->guarded("budget", "exception is ", [&] {
                if (self->phase == Phase::open && self->waiting) self->proceed(bytes);
            });
        };
        reader.close = [weak = weak_from_this()](ClientBudget::Closing why) {
            const std::shared_ptr<Connection> self = weak.lock();
            if (!self) return;
            self->guarded("budget", "exception is ", [&] { self->closeAsTold(why); });
        };
        const ClientBudget::Opened opened = budget->open(std::move(reader));
        account = opened.id;
        proceed(opened.mayRead);
    });
}

void Connection::proceed(std::size_t mayRead) {
    if (mayRead == 0) {
        if (!waiting) startWaiting();
        return;
    }
    if (waiting) stopWaiting();
    doRead(mayRead);
}

void Connection::doRead(std::size_t limit) {
    readPending = true;
    ws->async_read_some(readBuffer, limit, beast::bind_front_handler(&Connection::onRead, shared_from_this()));
}

void Connection::onRead(boost::system::error_code ec, std::size_t bytes) {
    guarded("read", "exception is ", [&] {
        readPending = false;
        if (ec) {
            // Closed here: the failure is the close's, and was told with its reason.
            if (phase == Phase::gone) return;
            LOG(ERROR) << "[ERROR]:" << "websocket async read error is " << ec.what();
            end(Ending::readFailed);
            return;
        }
        if (phase != Phase::open) return;
        // A message counts as waiting from its first piece on.
        if (!inMessage) messageBegun = std::chrono::steady_clock::now();
        inMessage = true;
        const bool messageEnded = ws->is_message_done();
        // The budget counts the request and makes its share in one step, before it is queued.
        ClientBudget::AfterRead after = budget->read(account, bytes, messageEnded);
        if (messageEnded) {
            inMessage = false;
            handOver(std::move(after.share));
        }
        if (phase == Phase::open) proceed(after.mayRead);
    });
}

void Connection::handOver(QueueShare share) {
    if (hooks.enteringHandler) hooks.enteringHandler("hand over");
    // Answers and events follow the frame type of the client's last message.
    ws->binary(ws->got_binary());
    std::string message = beast::buffers_to_string(readBuffer.data());
    readBuffer.consume(readBuffer.size());
    // The room a large message needed is not kept for the life of the connection.
    if (readBuffer.capacity() > settings.keptReadBufferBytes) readBuffer.shrink_to_fit();
    LOG(INFO) << "[INFO]:" << "websocket{UUID:" << uuid << "} receive msg is " << keptInLog(message);
    if (hooks.messageArrived) hooks.messageArrived(uuid, std::move(message), std::move(share), messageBegun);
}

void Connection::startWaiting() {
    waiting = true;
    // Beast sees the peer's pongs only while reading, so the idle timer would drop a peer that is
    // alive; it starts again with the next read.
    setIdleTimeout(std::chrono::milliseconds{0});
    watchPeer();
}

void Connection::stopWaiting() {
    waiting = false;
    peerWatch.cancel();
    setIdleTimeout(settings.idleTimeout);
}

void Connection::watchPeer() {
    peerWatch.expires_after(kPeerWatchPeriod);
    peerWatch.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        self->guarded("peer watch", "exception is ", [&] {
            if (ec || self->phase != Phase::open || !self->waiting) return;
            const int state = platform::peerGone(self->getSocket().native_handle());
            if (state == 0) {
                self->watchPeer();
                return;
            }
            // The read that is not pending would have failed with this. What the peer sent and was
            // not read is given up, as when a reset throws it away.
            const boost::system::error_code failure =
                state > 0 ? boost::system::error_code(state, boost::system::system_category())
                          : boost::system::error_code(net::error::eof);
            LOG(ERROR) << "[ERROR]:" << "websocket async read error is " << failure.what();
            self->end(Ending::peerGone);
        });
    });
}

void Connection::closeAsTold(ClientBudget::Closing why) {
    if (phase == Phase::gone) return;
    if (why == ClientBudget::Closing::mostUnsent) {
        return closeForUnsent("leaves the most unread while all clients together leave more than " +
                              std::to_string(settings.maxTotalUnsentBytes) + " bytes");
    }
    if (phase != Phase::open) return;
    LOG(ERROR) << "[ERROR]:" << "websocket{UUID:" << uuid << "} sends less than " << settings.minimumRate
               << " bytes a second in the middle of a message while others wait for the room it holds, "
                  "connection closed";
    end(Ending::stalled);
}

void Connection::send(std::string text) {
    budget->gate()->post(strand, [self = shared_from_this(), text = std::move(text)]() mutable {
        self->guarded("send", "exception is ", [&] { self->queueText(std::move(text)); });
    });
}

void Connection::queueText(std::string text) {
    if (phase == Phase::gone) return;
    const std::size_t queued = sendQueue.size();
    const std::size_t size = text.size();
    unsentBytes += size;
    sendQueue.push_back(std::move(text));
    // Counted at once; the budget may close this client, or another, for what all leave unread.
    budget->unsent(account, static_cast<std::ptrdiff_t>(size));
    if (phase == Phase::gone) return;
    if (unsentBytes > settings.maxUnsentBytes) {
        closeForUnsent("leaves more than " + std::to_string(settings.maxUnsentBytes) + " bytes unread");
        return;
    }
    if (queued == 0) {
        doWrite();
    } else {
        LOG(INFO) << "[INFO]:" << "待发送任务数: " << queued;
    }
}

void Connection::doWrite() {
    const std::string& text = sendQueue.front();
    LOG(INFO) << "[INFO]:" << "websocket async send msg is: " << keptInLog(text);
    // The text stays at the front of the queue, unchanged, until the write completes.
    writing = true;
    ws->async_write(net::buffer(text), beast::bind_front_handler(&Connection::onWrite, shared_from_this()));
}

void Connection::onWrite(boost::system::error_code ec, std::size_t /*bytes*/) {
    guarded("write", "async send exception is ", [&] {
        writing = false;
        // The text is let go whether it went out or not.
        const std::size_t size = sendQueue.front().size();
        sendQueue.pop_front();
        unsentBytes -= size;
        budget->unsent(account, -static_cast<std::ptrdiff_t>(size));
        if (ec) {
            // Nothing more is written on this connection: the texts still queued go as well.
            releaseQueued();
            // Closed here: the failure is the close's, and was told with its reason. Its last
            // answers are free only now.
            if (phase == Phase::gone) {
                if (hooks.memoryReleased) hooks.memoryReleased();
                return;
            }
            LOG(ERROR) << "[ERROR]:" << "async send err is " << ec.what();
            end(Ending::writeFailed);
            return;
        }
        if (phase == Phase::gone) return;
        if (sendQueue.empty()) {
            if (closeWhenWritten) closeSocket();
            return;
        }
        doWrite();
    });
}

void Connection::closeForUnsent(const std::string& why) {
    if (phase == Phase::gone) return;
    LOG(ERROR) << "[ERROR]:" << "websocket{UUID:" << uuid << "} " << why << ", connection closed";
    releaseQueued();
    end(Ending::tooMuchUnsent);
}

void Connection::releaseQueued() {
    const std::size_t kept = writing ? 1 : 0;
    std::size_t released = 0;
    while (sendQueue.size() > kept) {
        released += sendQueue.back().size();
        sendQueue.pop_back();
    }
    if (released == 0) return;
    unsentBytes -= released;
    budget->unsent(account, -static_cast<std::ptrdiff_t>(released));
}

void Connection::end(Ending why) {
    if (phase == Phase::open) {
        // Gone as a client, at once and once. The budget first: whatever fails after it, the
        // room and the place in line of this client are given up.
        leaveBudget();
        if (hooks.enteringHandler) hooks.enteringHandler("end");
        // Unregistered and the host told (which ends the job and closes the printer).
        phase = Phase::closing;
        peerWatch.cancel();
        ConnectionRegistry::getInstance().removeConnection(uuid);
        if (hooks.connectionEnded) hooks.connectionEnded(uuid);
        if (hooks.memoryReleased) hooks.memoryReleased();
    }
    if (phase == Phase::gone) return;
    switch (why) {
        case Ending::closeFrame:
            // Beast's closing handshake is under way: it ends the read once the peer has ended TCP
            // too, and bounds that wait by no timer after a failed read, while an answering close
            // frame may wait behind answers that the peer does not read.
            return closeWithin();
        case Ending::readFailed:
        case Ending::writeFailed:
            // No read is pending after a failed one, and a failed write writes no more; what is
            // still being written gets the closing handshake's time to go, since a peer that has
            // half-closed may still read it, and then the socket goes.
            if (!writing && !readPending) break;
            closeWhenWritten = !readPending;
            return closeWithin();
        case Ending::exception:
        case Ending::tooMuchUnsent:
        case Ending::peerGone:
        case Ending::stalled:
            break;
    }
    closeSocket();
}

void Connection::leaveBudget() {
    if (budgetLeft) return;
    budget->leave(account);
    budgetLeft = true;
}

void Connection::closeWithin() {
    // The first such wait bounds the socket's life: whatever the peer does, it goes by then.
    if (closeDeadline.expiry() != net::steady_timer::time_point{}) return;
    closeDeadline.expires_after(settings.handshakeTimeout);
    // It holds the connection: the socket's close is where the budget hears of the last of it,
    // which no destructor does. Closing the socket earlier cancels the wait.
    closeDeadline.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec) return;
        self->guarded("close deadline", "exception is ", [&] { self->closeSocket(); });
    });
}

void Connection::closeSocket() {
    // Whatever is pending on the socket completes now, with failures that are not told again.
    if (phase == Phase::gone) return;
    phase = Phase::gone;
    boost::system::error_code ignored;
    peerWatch.cancel();
    closeDeadline.cancel();
    getSocket().close(ignored);
    // Nothing more is queued or written: what waits is let go, the text in flight by its write.
    releaseQueued();
    if (hooks.memoryReleased) hooks.memoryReleased();
    if (account == 0) return;
    // An end that failed before it could tell the budget tells it now.
    leaveBudget();
    if (!socketClosedTold) {
        budget->socketClosed(account);
        socketClosedTold = true;
    }
}
