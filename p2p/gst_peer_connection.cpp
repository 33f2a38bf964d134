/*
 * Carries data channels between two peers on GStreamer's webrtcbin, presented as Qt objects and
 * coroutines. GStreamer and libnice call back on threads of their own, so a callback copies what
 * it needs and posts the rest to the Qt thread, where a shared relay tells whether the connection
 * or channel still exists. Descriptions are made and set through promises, each tied to a small
 * waitable object that the calling coroutine awaits. Candidates that arrive before the remote
 * description are held back until it is set. Closing cuts the relays, fails the waiting steps and
 * detaches the channels before the pipeline is stopped, and that order matters.
 */
#include "p2p/gst_peer_connection.h"

#include "core/error.h"
#include "p2p/logging.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <QPointer>

#define GST_USE_UNSTABLE_API
#include <agent.h>
#include <atomic>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <map>
#include <vector>

namespace tw::p2p {

namespace {

// Runs `work` on the Qt thread, from any thread.
template <typename F>
void onQtThread(F work) {
    // Queued even when the caller is already on the Qt thread, so work runs later and in the order
    // posted from a given thread. The receiver is the application, not a connection: destroying a
    // connection does not cancel its work, which is why each piece of work checks a relay first.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// Returns what follows the first occurrence of `prefix`, up to the end of its line or of the text;
// empty when absent. With "a=mid:" found at 10 and the line end at 17, the length is 17 - 10 - 6 =
// 1, as in "0". Later sections of the description are not looked at.
std::string lineValue(const std::string& sdp, const std::string& prefix) {
    const auto at = sdp.find(prefix);
    if (at == std::string::npos) {
        return {};
    }
    const auto end = sdp.find_first_of("\r\n", at);
    return sdp.substr(at + prefix.size(),
                      end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

// An asynchronous step (a description made or set) that a coroutine waits for.
class Pending : public QObject {
    Q_OBJECT

public:
    void succeed(std::string value) { settle(std::move(value), {}); }
    // The failure must not be empty: take() tells a failure from a success by that text alone.
    void fail(std::string failure) { settle({}, std::move(failure)); }
    // To be checked before waiting for done(): the signal is emitted once and a late waiter would
    // never be woken.
    [[nodiscard]] bool isDone() const { return m_done; }
    // The value, or throws the failure.
    std::string take() {
        if (!m_failure.empty()) {
            throw Error(m_failure);
        }
        return m_value;
    }

Q_SIGNALS:
    void done();

private:
    bool m_done = false;
    void settle(std::string value, std::string failure) {
        // The first outcome wins. close() may fail a step whose reply is already queued, and that
        // reply then changes nothing.
        if (m_done) {
            return;
        }
        // The result is stored before the signal, so whoever done() wakes can call take() straight
        // away.
        m_done = true;
        m_value = std::move(value);
        m_failure = std::move(failure);
        Q_EMIT done();
    }

    std::string m_value;
    std::string m_failure;
};

class GstDataChannel;
class GstPeerConnection;

// What GStreamer callbacks hold: pointers that are only ever read on the Qt thread.
struct ConnectionRelay {
    // Set by the connection's constructor and cleared by its close(), so work still queued at that
    // moment finds null and does nothing.
    QPointer<GstPeerConnection> owner;
};

// Exists apart from the wrapper because an incoming channel has its signals connected on a
// GStreamer thread before the Qt thread has made the wrapper; until then `wrapper` is null.
struct ChannelRelay {
    QPointer<GstDataChannel> wrapper;
};

// Destroy notification of a signal handler: GLib calls it when the handler is disconnected or its
// object finalized. It deletes that handler's own heap-held shared_ptr, so each connection needs a
// separate one.
template <typename T>
void dropShared(gpointer data, GClosure*) {
    delete static_cast<std::shared_ptr<T>*>(data);
}

// Qt face of one channel. It takes over one reference to the GStreamer object, given up in
// detach(), and is itself owned by its QObject parent, the connection.
class GstDataChannel final : public DataChannel {
public:
    GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<ChannelRelay> relay,
                   QObject* parent)
        : DataChannel(parent)
        , m_channel(channel)
        , m_relay(std::move(relay)) {
        m_relay->wrapper = this;
        // The channel may have opened before "on-open" was connected, in which case no signal will
        // tell. The state is therefore read once here, and the opening is posted rather than
        // announced at once so that the creator has time to connect to opened().
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
        g_object_get(m_channel, "ready-state", &state, nullptr);
        if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
            onQtThread([relay = m_relay] {
                if (relay->wrapper) {
                    relay->wrapper->markOpen();
                }
            });
        }
    }
    ~GstDataChannel() override { detach(); }

    // Connects the channel's events; called on the thread that got the channel.
    static void connectSignals(GstWebRTCDataChannel* channel,
                               const std::shared_ptr<ChannelRelay>& relay) {
        // One new shared_ptr per handler, since dropShared deletes the one it is given; the four
        // handlers still share a single relay.
        const auto hold = [&] { return new std::shared_ptr<ChannelRelay>(relay); };
        g_signal_connect_data(channel, "on-open", G_CALLBACK(&GstDataChannel::onOpen), hold(),
                              &dropShared<ChannelRelay>, GConnectFlags(0));
        g_signal_connect_data(channel, "on-close", G_CALLBACK(&GstDataChannel::onClose), hold(),
                              &dropShared<ChannelRelay>, GConnectFlags(0));
        g_signal_connect_data(channel, "on-message-string", G_CALLBACK(&GstDataChannel::onString),
                              hold(), &dropShared<ChannelRelay>, GConnectFlags(0));
        g_signal_connect_data(channel, "on-message-data", G_CALLBACK(&GstDataChannel::onData),
                              hold(), &dropShared<ChannelRelay>, GConnectFlags(0));
    }

    // Undoes connectSignals.
    static void disconnectSignals(GstWebRTCDataChannel* channel) {
        // Handlers are matched by function alone, because the data pointer of each one was not
        // kept. Disconnecting also frees those pointers through dropShared.
        for (const auto handler : {reinterpret_cast<gpointer>(&GstDataChannel::onOpen),
                                   reinterpret_cast<gpointer>(&GstDataChannel::onClose),
                                   reinterpret_cast<gpointer>(&GstDataChannel::onString),
                                   reinterpret_cast<gpointer>(&GstDataChannel::onData)}) {
            g_signal_handlers_disconnect_matched(channel, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 handler, nullptr);
        }
    }

    // Both flags change on the Qt thread from posted events, so this can trail the real state of
    // the channel by a turn of the event loop.
    bool isOpen() const override { return m_open && !m_closed; }

    void sendText(const QByteArray& utf8) override {
        GError* error = nullptr;
        // The call takes a C string, so the terminator is added explicitly rather than assumed of
        // the caller's buffer. A zero byte inside the text would end the message there.
        const QByteArray text = utf8 + '\0';
        // After detach() the call is skipped and `error` stays null; fail() then uses its default
        // text.
        if (!m_channel ||
            !gst_webrtc_data_channel_send_string_full(m_channel, text.constData(), &error)) {
            fail(error);
        }
    }

    void sendBinary(const QByteArray& bytes) override {
        if (!m_channel) {
            throw Error("Canal fermé");
        }
        // The channel holds the bytes until sent, without a copy of its own.
        auto* held = new QByteArray(bytes);
        // The heap QByteArray shares the caller's buffer and lives until the last reference to the
        // GBytes goes, at which point the free function deletes it. A caller that later modifies
        // its own array gets a separate buffer, so the bytes being sent stay as they were.
        GBytes* data = g_bytes_new_with_free_func(
            held->constData(), static_cast<gsize>(held->size()),
            [](gpointer p) { delete static_cast<QByteArray*>(p); }, held);
        GError* error = nullptr;
        const gboolean sent = gst_webrtc_data_channel_send_data_full(m_channel, data, &error);
        // Gives up this side's reference whatever the outcome: a channel still sending holds its
        // own, and after a refusal nothing here keeps the bytes.
        g_bytes_unref(data);
        if (!sent) {
            fail(error);
        }
    }

    // Zero once detached, so code that waits for the buffer to drain is not held up by a channel
    // that is gone.
    qint64 bufferedAmount() const override {
        guint64 amount = 0;
        if (m_channel) {
            g_object_get(m_channel, "buffered-amount", &amount, nullptr);
        }
        return static_cast<qint64>(amount);
    }

    // Only asks for the close. `m_closed` and closed() follow when "on-close" comes back, and the
    // reference is kept until detach().
    void close() override {
        if (m_channel && !m_closed) {
            gst_webrtc_data_channel_close(m_channel);
        }
    }

    // Stops every event of the channel; called before the pipeline goes.
    void detach() {
        // Reached from the connection's close() and again from the destructor; the null pointer
        // makes the second call do nothing.
        if (!m_channel) {
            return;
        }
        // Handlers go before the reference, which may be the last one. Clearing the relay then
        // silences events already posted. closed() is not emitted on this path.
        disconnectSignals(m_channel);
        gst_object_unref(m_channel);
        m_channel = nullptr;
        m_relay->wrapper = nullptr;
    }

private:
    // Takes ownership of `error`, which may be null, and copies its message before freeing it.
    [[noreturn]] static void fail(GError* error) {
        const std::string text = error && error->message ? error->message : "envoi refusé";
        if (error) {
            g_error_free(error);
        }
        throw Error("Envoi impossible sur le canal : " + text);
    }

    void markOpen() {
        // An opening can be reported twice, by the constructor's state check and by "on-open";
        // only the first is announced, and none after the channel has closed.
        if (!m_open && !m_closed) {
            m_open = true;
            Q_EMIT opened();
        }
    }
    void markClosed() {
        if (!m_closed) {
            m_closed = true;
            Q_EMIT closed();
        }
    }

    static void onOpen(GstWebRTCDataChannel*, gpointer data) {
        // The shared_ptr is copied into the work because the one behind `data` may be deleted by a
        // disconnect before the Qt thread gets to it.
        onQtThread([relay = *static_cast<std::shared_ptr<ChannelRelay>*>(data)] {
            if (relay->wrapper) {
                relay->wrapper->markOpen();
            }
        });
    }
    static void onClose(GstWebRTCDataChannel*, gpointer data) {
        onQtThread([relay = *static_cast<std::shared_ptr<ChannelRelay>*>(data)] {
            if (relay->wrapper) {
                relay->wrapper->markClosed();
            }
        });
    }
    static void onString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
        // GStreamer's string is only borrowed for the length of the signal, so it is copied before
        // the work is posted. A null text becomes an empty message.
        QByteArray copy(text ? text : "");
        onQtThread(
            [relay = *static_cast<std::shared_ptr<ChannelRelay>*>(data), copy = std::move(copy)] {
                if (relay->wrapper) {
                    Q_EMIT relay->wrapper->textReceived(copy);
                }
            });
    }
    static void onData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
        gsize size = 0;
        const auto* raw =
            static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
        // Without data `raw` is null and `size` is still 0, which gives an empty array. Otherwise
        // the bytes are copied here, as `bytes` may be gone when the work runs.
        QByteArray copy(raw, static_cast<qsizetype>(size));
        onQtThread(
            [relay = *static_cast<std::shared_ptr<ChannelRelay>*>(data), copy = std::move(copy)] {
                if (relay->wrapper) {
                    Q_EMIT relay->wrapper->binaryReceived(copy);
                }
            });
    }

    // An owned reference, null after detach(); the methods that use it test for that.
    GstWebRTCDataChannel* m_channel;
    std::shared_ptr<ChannelRelay> m_relay;
    bool m_open = false;
    bool m_closed = false;
};

// One webrtcbin alone in its pipeline. The members are used on the Qt thread, while the static
// callbacks start on other threads and come back through the relay. Closing is final: calls that
// need the element throw afterwards.
class GstPeerConnection final : public PeerConnection {
public:
    GstPeerConnection(const GstPeerOptions& options, const IceServers& servers)
        : m_relay(std::make_shared<ConnectionRelay>()) {
        m_relay->owner = this;
        m_pipeline = gst_pipeline_new(nullptr);
        m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
        if (!m_pipeline || !m_webrtc) {
            throw Error("WebRTC indisponible sur cet ordinateur (webrtcbin absent)");
        }
        // Turns the pipeline's floating reference into one owned here and released in close(). The
        // bin takes over the reference to webrtcbin in the same way, so `m_webrtc` is only
        // borrowed and lasts no longer than the pipeline.
        gst_object_ref_sink(m_pipeline);
        gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
        g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        const std::string stun = !servers.stunServer.empty() ? servers.stunServer
                                 : options.stunHost.empty()
                                     ? std::string()
                                     : "stun://" + options.stunHost + ":3478";
        if (!stun.empty()) {
            g_object_set(m_webrtc, "stun-server", stun.c_str(), nullptr);
        }
        for (const std::string& turn : servers.turnServers) {
            gboolean added = FALSE;
            g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.c_str(), &added);
            // A refused relay is logged and skipped; the connection goes on with the others, or
            // with none.
            if (!added) {
                qCWarning(lcP2p, "relay refused by webrtcbin");
            }
        }
        // Done before any description is set, hence before candidates are gathered: a restriction
        // to loopback would come too late afterwards.
        configureIce(options.loopbackOnly);
        const auto hold = [&] { return new std::shared_ptr<ConnectionRelay>(m_relay); };
        g_signal_connect_data(m_webrtc, "on-ice-candidate",
                              G_CALLBACK(&GstPeerConnection::onIceCandidate), hold(),
                              &dropShared<ConnectionRelay>, GConnectFlags(0));
        g_signal_connect_data(m_webrtc, "on-data-channel",
                              G_CALLBACK(&GstPeerConnection::onDataChannel), hold(),
                              &dropShared<ConnectionRelay>, GConnectFlags(0));
        // One handler serves both properties and reads both states each time, whichever of them
        // changed.
        for (const char* state : {"notify::connection-state", "notify::ice-connection-state"}) {
            g_signal_connect_data(m_webrtc, state, G_CALLBACK(&GstPeerConnection::onStateChange),
                                  hold(), &dropShared<ConnectionRelay>, GConnectFlags(0));
        }
        // Channels can only be made once the element runs.
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }

    // The channel wrappers are children, deleted later by QObject's own destructor; by then
    // close() has detached them.
    ~GstPeerConnection() override { close(); }

    [[nodiscard]] IcePath path() const override { return m_path; }

    DataChannel* createDataChannel(const QString& label) override {
        if (m_closed) {
            throw Error("Connexion fermée");
        }
        GstStructure* options =
            gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(m_webrtc, "create-data-channel", label.toUtf8().constData(), options,
                              &channel);
        gst_structure_free(options);
        if (!channel) {
            throw Error("Canal de données impossible à créer");
        }
        auto relay = std::make_shared<ChannelRelay>();
        // Connected before the wrapper reads "ready-state", so an opening at any moment is seen by
        // the signal, the state check or both. Events posted meanwhile wait for the event loop and
        // so find the wrapper complete.
        GstDataChannel::connectSignals(channel, relay);
        auto* wrapper = new GstDataChannel(channel, std::move(relay), this);
        m_channels.push_back(wrapper);
        // The connection keeps ownership; the pointer is good only while the connection lives.
        return wrapper;
    }

    // When this returns, the offer has already been handed to webrtcbin as the local description:
    // the caller only has to pass the JSON to the other side.
    QCoro::Task<Json> createOffer() override {
        co_return co_await createDescription("create-offer", "offer");
    }

    // Needs the other side's offer first, through setRemoteDescription().
    QCoro::Task<Json> createAnswer() override {
        co_return co_await createDescription("create-answer", "answer");
    }

    QCoro::Task<void> setRemoteDescription(Json description) override {
        // Closed, the pipeline is gone: nothing would ever answer the call.
        if (m_closed) {
            throw Error("Connexion fermée");
        }
        // The peer wrote it: anything but an object of two texts is unreadable.
        const bool readable = description.is_object() &&
                              description.value("type", Json()).is_string() &&
                              description.value("sdp", Json()).is_string();
        // Unreadable input leaves both texts empty, and the empty type is then refused below
        // together with unknown types.
        const std::string type = readable ? description["type"].get<std::string>() : std::string();
        const std::string text = readable ? description["sdp"].get<std::string>() : std::string();
        GstSDPMessage* sdp = nullptr;
        gst_sdp_message_new_from_text(text.c_str(), &sdp);
        if (!sdp || (type != "offer" && type != "answer")) {
            if (sdp) {
                gst_sdp_message_free(sdp);
            }
            throw Error("Description de session illisible");
        }
        // Takes over `sdp`, which is freed with `remote` and must not be freed separately from
        // here on.
        GstWebRTCSessionDescription* remote = gst_webrtc_session_description_new(
            type == "offer" ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        auto pending = newPending();
        g_signal_emit_by_name(m_webrtc, "set-remote-description", remote,
                              promiseFor(pending, nullptr));
        gst_webrtc_session_description_free(remote);
        // The wait may end after this connection is gone (closed at sign-out, its
        // owner deleted): nothing of it is touched then.
        const QPointer<GstPeerConnection> self(this);
        if (!pending->isDone()) {
            co_await qCoro(pending.get(), &Pending::done);
        }
        (void)pending->take();
        // Checked after take(), so a refusal by webrtcbin is reported with its own text. `self`
        // has to be tested first, since `m_closed` may belong to a deleted object.
        if (!self || m_closed) {
            throw Error("Connexion fermée");
        }
        // From now on new candidates go straight in. Those held back follow in order of arrival,
        // and the exchange empties the list, so a later description does not add them again.
        m_remoteSet = true;
        for (const auto& [line, candidate] : std::exchange(m_earlyCandidates, {})) {
            addCandidate(line, candidate);
        }
    }

    void addRemoteCandidate(const Json& candidate) override {
        // On JSON that is not an object, find() gives end(), so such input ends in the same error
        // as a missing field. Negative indexes are refused before the conversion to unsigned,
        // where -1 would turn into 4294967295.
        const auto text = candidate.find("candidate");
        const auto line = candidate.find("sdpMLineIndex");
        if (text == candidate.end() || !text->is_string() || line == candidate.end() ||
            !line->is_number_integer() || line->get<std::int64_t>() < 0) {
            throw Error("Candidat ICE illisible");
        }
        const std::string value = text->get<std::string>();
        if (value.empty()) {
            return; // the end of the other side's candidates
        }
        const auto index = line->get<unsigned>();
        // webrtcbin cannot place a candidate before it knows the remote description, and
        // signalling may deliver them in the other order.
        if (!m_remoteSet) {
            m_earlyCandidates.emplace_back(index, value);
            return;
        }
        addCandidate(index, value);
    }

    void close() override {
        if (m_closed) {
            return;
        }
        // Set first, because failing a waiting step may resume a coroutine that calls back into
        // this object: a nested close() returns at once, and new steps throw instead of growing
        // the list being walked.
        m_closed = true;
        m_relay->owner = nullptr;
        for (const auto& pending : m_pendings) {
            if (auto p = pending.lock()) {
                p->fail("Connexion fermée");
            }
        }
        // These three sit on webrtcbin. The selected-pair handler sits on the ICE agent and is not
        // removed here; what it posts finds the relay's owner null.
        for (const auto handler : {reinterpret_cast<gpointer>(&GstPeerConnection::onIceCandidate),
                                   reinterpret_cast<gpointer>(&GstPeerConnection::onDataChannel),
                                   reinterpret_cast<gpointer>(&GstPeerConnection::onStateChange)}) {
            g_signal_handlers_disconnect_matched(m_webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 handler, nullptr);
        }
        // Channels still referenced by their wrappers lose their handlers and references before
        // the pipeline stops. Wrappers deleted earlier read as null and are skipped.
        for (const QPointer<GstDataChannel>& channel : m_channels) {
            if (channel) {
                channel->detach();
            }
        }
        // Data still queued in the SCTP encoder would hold the state change forever.
        flushSctp();
        // The element must reach the NULL state before its last reference is dropped, and
        // `m_webrtc` dies with the pipeline, so both pointers are cleared.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        m_webrtc = nullptr;
        // Nothing answers any more: a call still unanswered ends as interrupted.
        for (GstPromise* promise : std::exchange(m_promises, {})) {
            // For a call without an answer this runs the change function, which drops the
            // reference given away; the step it would settle has already failed above, so nothing
            // new is reported. For an answered call only the reference kept here remains to be
            // dropped.
            gst_promise_interrupt(promise);
            gst_promise_unref(promise);
        }
    }

private:
    void configureIce(bool loopbackOnly) {
        GstWebRTCICE* ice = nullptr;
        g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
        if (!ice) {
            return;
        }
        // Looked up first because asking GObject for a property that does not exist only logs a
        // warning and leaves the pointer unset.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
            NiceAgent* agent = nullptr;
            g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                g_object_set(agent, "upnp", FALSE, nullptr); // no SSDP multicast
                g_signal_connect_data(agent, "new-selected-pair-full",
                                      G_CALLBACK(&GstPeerConnection::onSelectedPair),
                                      new std::shared_ptr<ConnectionRelay>(m_relay),
                                      &dropShared<ConnectionRelay>, GConnectFlags(0));
                // libnice gathers on every local interface unless it is given addresses; with one
                // added, host candidates come from that address alone.
                if (loopbackOnly) {
                    NiceAddress address;
                    nice_address_init(&address);
                    nice_address_set_from_string(&address, "127.0.0.1");
                    nice_agent_add_local_address(agent, &address);
                }
                // g_object_get handed over a reference to the agent, and another to `ice`; both
                // are returned once the settings are made.
                g_object_unref(agent);
            }
        } else if (loopbackOnly) {
            qCWarning(lcP2p) << "ICE agent without 'agent' property: loopback restriction lost";
        }
        gst_object_unref(ice);
    }

    void flushSctp() {
        // The encoder sits in a bin inside webrtcbin, hence the recursive walk. The walk ends at
        // the first result other than OK, be it the end or a change in the bin's contents.
        GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(m_webrtc));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)),
                                     "sctpenc") == 0) {
                GstIterator* pads = gst_element_iterate_sink_pads(element);
                GValue pad = G_VALUE_INIT;
                while (gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
                    // A flush makes a thread blocked on a full queue give up, so that it can be
                    // stopped. No flush-stop follows, as the pipeline is about to end.
                    gst_pad_send_event(GST_PAD(g_value_get_object(&pad)),
                                       gst_event_new_flush_start());
                    // Releases the pad held by the value so that the iterator can store the next
                    // one in it.
                    g_value_reset(&pad);
                }
                g_value_unset(&pad);
                gst_iterator_free(pads);
            }
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(elements);
    }

    void addCandidate(unsigned line, const std::string& candidate) {
        // After close() `m_webrtc` is null and must not be signalled.
        if (!m_closed) {
            g_signal_emit_by_name(m_webrtc, "add-ice-candidate", line, candidate.c_str());
        }
    }

    std::shared_ptr<Pending> newPending() {
        auto pending = std::make_shared<Pending>();
        // The waiting coroutine holds the strong reference; this list only lets close() reach
        // steps still awaited. Finished ones are swept out here, so the list does not grow with
        // each negotiation.
        std::erase_if(m_pendings, [](const auto& weak) { return weak.expired(); });
        m_pendings.push_back(pending);
        return pending;
    }

    // A promise whose reply settles `pending` on the Qt thread. With a field name,
    // the reply's session description of that name is first made the local
    // description there, and its SDP text is the value.
    GstPromise* promiseFor(const std::shared_ptr<Pending>& pending, const char* field) {
        // `pending` is weak so that an unanswered call does not keep alive a step nobody awaits.
        // `field` is kept as a bare pointer and must outlive the promise: callers pass string
        // literals.
        struct Context {
            std::shared_ptr<ConnectionRelay> relay;
            std::weak_ptr<Pending> pending;
            const char* field;
        };
        auto* context = new Context{m_relay, pending, field};
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* promise, gpointer data) {
                auto* c = static_cast<Context*>(data);
                std::string failure;
                GstWebRTCSessionDescription* description = nullptr;
                // Does not block: the change function runs once the promise has a result, so this
                // merely reads it. Anything but a reply, such as the interruption made by close(),
                // counts as a failure.
                if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
                    failure = "Négociation WebRTC interrompue";
                } else if (const GstStructure* reply = gst_promise_get_reply(promise);
                           reply && gst_structure_has_field(reply, "error")) {
                    GError* error = nullptr;
                    // Hands out a copy of the error, freed here once its message has been taken.
                    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
                    failure = std::string("Négociation WebRTC refusée : ") +
                              (error && error->message ? error->message : "erreur");
                    if (error) {
                        g_error_free(error);
                    }
                } else if (c->field) {
                    if (reply) {
                        gst_structure_get(reply, c->field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                                          &description, nullptr);
                    }
                    // A reply without the expected description is a failure too; otherwise the
                    // caller would receive an empty offer or answer as if it were real.
                    if (!description) {
                        failure = "Description de session absente";
                    }
                }
                // Freed with the call even when it never runs (a program ending with
                // the call still queued).
                const std::shared_ptr<GstWebRTCSessionDescription> held(
                    description, [](GstWebRTCSessionDescription* d) {
                        if (d) {
                            gst_webrtc_session_description_free(d);
                        }
                    });
                onQtThread([relay = c->relay, pending = c->pending, failure, held] {
                    GstPeerConnection* self = relay->owner;
                    std::optional<std::string> value = std::string();
                    // Null for setRemoteDescription() and for failures; a success then carries an
                    // empty text.
                    if (GstWebRTCSessionDescription* description = held.get()) {
                        gchar* text = gst_sdp_message_as_text(description->sdp);
                        value = std::string(text);
                        g_free(text);
                        // Set here, so the candidates it brings come after this and
                        // find the mid and ufrag they are sent with already known.
                        if (self && !self->m_closed) {
                            // For a description with "a=mid:0" this stores "0". onIceCandidate's
                            // posted work reads both values on this same thread, so no lock is
                            // needed.
                            self->m_localMid = lineValue(*value, "a=mid:");
                            self->m_localUfrag = lineValue(*value, "a=ice-ufrag:");
                            g_signal_emit_by_name(self->m_webrtc, "set-local-description",
                                                  description, nullptr);
                        }
                    }
                    // Settled after the local description has been handed over, so a resumed
                    // coroutine never sends one that webrtcbin has not been given. When the waiter
                    // is gone, the result is dropped.
                    if (auto p = pending.lock()) {
                        if (failure.empty()) {
                            p->succeed(value.value_or(std::string()));
                        } else {
                            p->fail(failure);
                        }
                    }
                });
                gst_promise_unref(promise); // the reference this side gave away
            },
            context, [](gpointer data) { delete static_cast<Context*>(data); });
        // Kept until the pipeline is gone: a call webrtcbin drops unanswered would
        // otherwise never run its change function, and leak it with its context.
        m_promises.push_back(gst_promise_ref(promise));
        return promise;
    }

    static Json descriptionJson(const std::string& type, std::string sdp) {
        return Json{{"type", type}, {"sdp", std::move(sdp)}};
    }

    // `type` serves twice: as the name of the field in webrtcbin's reply and as the "type" of the
    // JSON, so it must be exactly "offer" or "answer".
    QCoro::Task<Json> createDescription(const char* action, const char* type) {
        if (m_closed) {
            throw Error("Connexion fermée");
        }
        auto pending = newPending();
        g_signal_emit_by_name(m_webrtc, action, nullptr, promiseFor(pending, type));
        if (!pending->isDone()) {
            co_await qCoro(pending.get(), &Pending::done);
        }
        // Uses no member after the wait, since the connection may have been deleted meanwhile; in
        // that case close() failed the step and take() throws.
        co_return descriptionJson(type, pending->take());
    }

    // On libnice's thread, whenever ICE settles on a pair (again after a change).
    static void onSelectedPair(NiceAgent*, guint, guint, NiceCandidate* local,
                               NiceCandidate* remote, gpointer data) {
        // One relayed end is enough: a local host candidate paired with a remote relay counts as
        // Relay. A null candidate counts as not relayed.
        const bool relayed = (local && local->type == NICE_CANDIDATE_TYPE_RELAYED) ||
                             (remote && remote->type == NICE_CANDIDATE_TYPE_RELAYED);
        // Put into text now because the candidates belong to libnice; the result reads, for
        // example, "host udp to relay udp".
        const std::string pair = candidateKind(local) + " to " + candidateKind(remote);
        onQtThread([relay = *static_cast<std::shared_ptr<ConnectionRelay>*>(data), relayed, pair] {
            if (GstPeerConnection* self = relay->owner) {
                self->m_path = relayed ? IcePath::Relay : IcePath::Direct;
                qCInfo(lcP2p, "peer connection goes %s (%s)", pathName(self->m_path), pair.c_str());
            }
        });
    }

    // "srflx udp", "relay tcp" …: what a log line needs to say which way was taken.
    static std::string candidateKind(const NiceCandidate* candidate) {
        if (!candidate) {
            return "?";
        }
        const char* type = "host";
        switch (candidate->type) {
        case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
            type = "srflx";
            break;
        case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
            type = "prflx";
            break;
        case NICE_CANDIDATE_TYPE_RELAYED:
            type = "relay";
            break;
        case NICE_CANDIDATE_TYPE_HOST:
            break;
        }
        // The transports other than UDP are variants of TCP, so they share one word.
        const bool udp = candidate->transport == NICE_CANDIDATE_TRANSPORT_UDP;
        return std::string(type) + (udp ? " udp" : " tcp");
    }

    static void onIceCandidate(GstElement*, guint line, gchar* candidate, gpointer data) {
        std::string text(candidate ? candidate : "");
        onQtThread([relay = *static_cast<std::shared_ptr<ConnectionRelay>*>(data), line,
                    text = std::move(text)] {
            if (GstPeerConnection* self = relay->owner) {
                // Drops the SDP line marker if present: "a=candidate:1" becomes "candidate:1", and
                // a text without it is left alone. The mid and ufrag are read here, on the Qt
                // thread, where they are written.
                Json json{{"candidate", text.rfind("a=", 0) == 0 ? text.substr(2) : text},
                          {"sdpMid", self->m_localMid},
                          {"sdpMLineIndex", line},
                          {"usernameFragment", self->m_localUfrag}};
                Q_EMIT self->localCandidate(json);
            }
        });
    }

    // Read on the thread that changed it; reported once, on the Qt thread.
    static void onStateChange(GstElement* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCPeerConnectionState connection = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "connection-state", &connection, "ice-connection-state", &ice,
                     nullptr);
        // "Disconnected" is left to the transfer's limits without progress: it
        // comes and goes on a loaded machine while data still flows.
        const bool gone = connection == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
                          connection == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED ||
                          ice == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED ||
                          ice == GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED;
        if (!gone) {
            return;
        }
        onQtThread([relay = *static_cast<std::shared_ptr<ConnectionRelay>*>(data)] {
            GstPeerConnection* self = relay->owner;
            // A single loss can change both watched properties and post this twice; the flag lets
            // lost() out once.
            if (self && !self->m_lost) {
                self->m_lost = true;
                qCDebug(lcP2p) << "peer connection lost";
                Q_EMIT self->lost();
            }
        });
    }

    static void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
        auto relay = *static_cast<std::shared_ptr<ConnectionRelay>*>(data);
        auto channelRelay = std::make_shared<ChannelRelay>();
        // Keeps the channel alive until the posted work runs. That reference then passes to the
        // wrapper, or is dropped if the connection has gone.
        gst_object_ref(channel);
        // The wrapper is made first; events connected now are posted after it.
        onQtThread([relay, channelRelay, channel] {
            GstPeerConnection* self = relay->owner;
            if (!self) {
                // The connection went meanwhile: the channel's own events go with it.
                GstDataChannel::disconnectSignals(channel);
                gst_object_unref(channel);
                return;
            }
            auto* wrapper = new GstDataChannel(channel, channelRelay, self);
            self->m_channels.push_back(wrapper);
            // Messages already queued are delivered right after this, so a receiver has to connect
            // to the wrapper's signals while handling this one: what is emitted with nobody
            // connected is lost.
            Q_EMIT self->dataChannelArrived(wrapper);
        });
        GstDataChannel::connectSignals(channel, channelRelay);
    }

    std::shared_ptr<ConnectionRelay> m_relay;
    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr;
    // Wrappers belong to the QObject tree; these pointers only find the ones left to detach, and
    // turn null when a wrapper is deleted first.
    std::vector<QPointer<GstDataChannel>> m_channels;
    std::vector<std::weak_ptr<Pending>> m_pendings;
    std::vector<GstPromise*> m_promises; // a reference of ours to each call's promise
    // Line index and candidate text, kept until the remote description is set.
    std::vector<std::pair<unsigned, std::string>> m_earlyCandidates;
    std::string m_localMid;
    std::string m_localUfrag;
    bool m_remoteSet = false;
    bool m_closed = false;
    bool m_lost = false;
    IcePath m_path = IcePath::Unknown;
};

} // namespace

GstPeerConnectionFactory::GstPeerConnectionFactory(GstPeerOptions options)
    : m_options(std::move(options)) {}

// gst_init() returns at once when GStreamer is already initialized, so each caller may simply call
// this first.
void GstPeerConnectionFactory::ensureGstreamer() {
    // Loading GStreamer's registry takes a moment: only when a connection is needed.
    gst_init(nullptr, nullptr);
}

GstPeerConnectionFactory::~GstPeerConnectionFactory() {
    // A warm-up may still be waiting. Closing its connections fails the awaited step, which
    // warmUp() catches; after its first wait it touches only its own locals, so it can finish
    // without the factory.
    for (const auto& warming : m_warming) {
        if (const auto connection = warming.lock()) {
            connection->close();
        }
    }
}

// Throws tw::Error when webrtcbin is not installed.
std::unique_ptr<PeerConnection> GstPeerConnectionFactory::create(const IceServers& servers) {
    ensureGstreamer();
    return std::make_unique<GstPeerConnection>(m_options, servers);
}

QCoro::Task<void> GstPeerConnectionFactory::warmUp() {
    // Both roles pay their first-use cost: an offer on one side, an answer on the
    // other. Nothing is sent anywhere, and both are dropped once done.
    ensureGstreamer();
    // Made outside the try block, so a missing webrtcbin reaches whoever awaits the warm-up; only
    // failures of the negotiation are swallowed.
    auto offering = std::make_shared<GstPeerConnection>(m_options, IceServers{});
    auto answering = std::make_shared<GstPeerConnection>(m_options, IceServers{});
    // Weak references: the coroutine owns both connections, and the list only lets the destructor
    // reach them.
    m_warming = {offering, answering};
    // Gives the offer a data section to negotiate; the channel itself is never used.
    offering->createDataChannel(QStringLiteral("warm-up"));
    try {
        Json offer = co_await offering->createOffer();
        co_await answering->setRemoteDescription(std::move(offer));
        (void)co_await answering->createAnswer();
    } catch (const std::exception&) {
        // Only time is lost: the first transfer pays it instead.
    }
    // Does nothing if the factory's destructor has already closed them.
    offering->close();
    answering->close();
}

} // namespace tw::p2p

#include "gst_peer_connection.moc"
