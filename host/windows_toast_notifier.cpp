// Toasts through the Windows Runtime without its C++ projection (mingw ships no
// Windows.UI.Notifications headers): the few interfaces used are declared here.
#include "host/windows_toast_notifier.h"

// windows.h must come before the other Windows headers.
// clang-format off
#include <windows.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>
// clang-format on

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tw::host {

namespace {

// No values are listed because GetTemplateContent, the one method that takes this type, is never
// called; the int base keeps that declaration's parameter size right.
enum ToastTemplateType : int {};

constexpr IID kIidInspectable = {
    0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
constexpr IID kIidXmlDocumentIO = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr IID kIidToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID kIidToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

// Adds no methods of its own, since the code only passes the pointer on to
// CreateToastNotification.
struct IXmlDocument : IInspectable {};

// The order of methods here is the binary contract: calls go through the system's vtable by
// position. IInspectable takes the first six entries, so LoadXml must be the seventh. Methods
// placed before a used one have to stay declared even when nothing calls them.
struct IXmlDocumentIO : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, void* settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(void* file, void** operation) = 0;
};

// ITypedEventHandler<ToastNotification*, IInspectable*>, the toast's Activated event.
constexpr IID kIidToastActivatedHandler = {
    0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
constexpr IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Answering to this interface tells COM that the handler may be called straight from another
// thread, without marshalling.
constexpr IID kIidAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Has the layout of the runtime's EventRegistrationToken, one 64-bit value, because it is passed
// by value across the binary interface.
struct Registration {
    std::int64_t value = 0;
};

// Declared ahead because the handler's Invoke names the toast while the toast's add_Activated
// names the handler.
struct IToastNotification;

// Windows Runtime delegates derive from IUnknown alone, so Invoke is the fourth vtable entry.
// Deriving from IInspectable would move it three places and break the system's calls.
struct IToastActivatedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

struct IToastNotification : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Content(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Dismissed(void* handler, Registration* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(Registration token) = 0;
    // The twelfth entry: six from IInspectable, then the five methods above. Removing or
    // reordering one of those would make this call land on another method.
    virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler,
                                                    Registration* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Activated(Registration token) = 0;
};

struct IToastNotificationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                              IToastNotification** value) = 0;
};

struct IToastNotifier : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
    // The variant in use: it names the application explicitly, with kApplicationId passed in by
    // show.
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId,
                                                                IToastNotifier** notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(ToastTemplateType type,
                                                         IXmlDocument** content) = 0;
};

// Owns an HSTRING made from a wide text.
class HString {
public:
    // The length is given explicitly, so no terminator is searched for. An empty text gives a null
    // HSTRING, which is how the runtime represents an empty string and which WindowsDeleteString
    // accepts.
    explicit HString(const std::wstring& text) {
        WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &m_value);
    }
    ~HString() { WindowsDeleteString(m_value); }
    // A copy would delete the same handle twice.
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;
    [[nodiscard]] HSTRING get() const { return m_value; }

private:
    HSTRING m_value = nullptr;
};

// Releases a COM interface when it goes.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (m_ptr) {
            m_ptr->Release();
        }
    }
    // A copy would release a reference it never took.
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    // Gives an out parameter the address to fill. It doesn't release a pointer already held, so
    // use it only on an empty ComPtr.
    T** put() { return &m_ptr; }
    void** putVoid() { return reinterpret_cast<void**>(&m_ptr); }
    T* operator->() const { return m_ptr; }
    [[nodiscard]] T* get() const { return m_ptr; }

private:
    T* m_ptr = nullptr;
};

// Converts in two passes: the first call, with no buffer, returns the length in UTF-16 units, and
// the second fills a string of that size. "é" is two bytes and becomes one unit; an emoji of four
// bytes becomes two. Empty text returns early because MultiByteToWideChar treats a zero length as
// an error.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

// The handler a toast calls when it is pressed, on a thread of the system's
// pool: it hands the press to the main thread, if the notifier still lives.
class ActivatedHandler final : public IToastActivatedHandler {
public:
    explicit ActivatedHandler(std::function<void()> pressed)
        : m_pressed(std::move(pressed)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kIidToastActivatedHandler) ||
            IsEqualIID(iid, kIidAgileObject)) {
            *object = static_cast<IToastActivatedHandler*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because `this` may be gone after the delete, and m_references
        // with it.
        const ULONG left = --m_references;
        if (left == 0) {
            delete this; // COM's own lifetime rule: the last reference frees it
        }
        return left;
    }
    // Both arguments are ignored: the group was already bound into m_pressed when the handler was
    // made, so toastPress can pass nulls.
    HRESULT STDMETHODCALLTYPE Invoke(IToastNotification*, IInspectable*) override {
        m_pressed();
        return S_OK;
    }

private:
    // Starts at 1, the reference of whoever called `new`; that owner must call Release once.
    // Atomic because the worker and pool threads may count at the same time.
    std::atomic<ULONG> m_references{1};
    std::function<void()> m_pressed;
};

// Makes a toast of the two texts, with `handler` on its Activated event, and
// shows it. The toast is given to `keep`, which must hold it while it may be pressed.
bool show(const std::wstring& title, const std::wstring& body, IToastActivatedHandler* handler,
          const std::function<void(IToastNotification*)>& keep) {
    bool shown = false;
    {
        ComPtr<IInspectable> inspectable;
        ComPtr<IXmlDocumentIO> xmlIo;
        ComPtr<IXmlDocument> xml;
        ComPtr<IToastNotificationFactory> factory;
        ComPtr<IToastNotification> toast;
        ComPtr<IToastNotificationManagerStatics> manager;
        ComPtr<IToastNotifier> notifier;
        const HString xmlClass(L"Windows.Data.Xml.Dom.XmlDocument");
        const HString toastClass(L"Windows.UI.Notifications.ToastNotification");
        const HString managerClass(L"Windows.UI.Notifications.ToastNotificationManager");
        const HString content(toastXml(title, body));
        const HString appId(widen(kApplicationId));
        // Each step uses a pointer filled by an earlier one, so the chain stops at the first
        // failure. Pointers not reached stay null, and their ComPtr then releases nothing.
        const bool ok =
            SUCCEEDED(RoActivateInstance(xmlClass.get(), inspectable.put())) &&
            SUCCEEDED(inspectable->QueryInterface(kIidXmlDocumentIO, xmlIo.putVoid())) &&
            SUCCEEDED(xmlIo->LoadXml(content.get())) &&
            SUCCEEDED(inspectable->QueryInterface(kIidInspectable, xml.putVoid())) &&
            SUCCEEDED(RoGetActivationFactory(toastClass.get(), kIidToastNotificationFactory,
                                             factory.putVoid())) &&
            SUCCEEDED(factory->CreateToastNotification(xml.get(), toast.put())) &&
            SUCCEEDED(RoGetActivationFactory(
                managerClass.get(), kIidToastNotificationManagerStatics, manager.putVoid())) &&
            SUCCEEDED(manager->CreateToastNotifierWithId(appId.get(), notifier.put()));
        Registration registration;
        // Attached before Show, so that a press right after the toast appears finds its handler. A
        // failure here doesn't stop the toast from being shown.
        if (ok && handler) {
            (void)toast->add_Activated(handler, &registration);
        }
        shown = ok && SUCCEEDED(notifier->Show(toast.get()));
        if (shown && keep) {
            // The ComPtr drops its own reference at the end of this block, so `keep` gets one more
            // and becomes responsible for releasing it.
            toast->AddRef();
            keep(toast.get());
        }
    }
    return shown;
}

// Works on one character at a time, so an ampersand it has just written is never escaped again:
// `a<b & c` becomes `a&lt;b &amp; c`. Text that already holds `&lt;` comes out as `&amp;lt;` and
// is displayed as it was typed.
void escapeInto(std::wstring& out, const std::wstring& text) {
    for (const wchar_t c : text) {
        switch (c) {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        case L'"':
            out += L"&quot;";
            break;
        default:
            out += c;
        }
    }
}

} // namespace

std::wstring toastXml(const std::wstring& title, const std::wstring& body) {
    std::wstring xml = L"<toast><visual><binding template=\"ToastGeneric\"><text>";
    escapeInto(xml, title);
    xml += L"</text><text>";
    escapeInto(xml, body);
    xml += L"</text></binding></visual></toast>";
    return xml;
}

// Runs wholly on the calling thread, with no handler and nothing kept. RoInitialize fails if that
// thread is already in a single-threaded apartment, and the answer is then false; only a
// successful call may be balanced by RoUninitialize.
bool showToast(const std::string& title, const std::string& body) {
    if (FAILED(RoInitialize(RO_INIT_MULTITHREADED))) {
        return false;
    }
    const bool shown = show(widen(title), widen(body), nullptr, {});
    RoUninitialize();
    return shown;
}

// Where a press goes: the notifier while it lives. Pool threads hold it weakly;
// the main thread clears it when the notifier goes.
struct ToastNotifier::Relay {
    // Called from a pool thread, so it has to queue the work for the main thread; running it in
    // place would read `owner` on the wrong thread.
    Dispatch toMainThread;
    const ToastNotifier* owner = nullptr; // read and cleared on the main thread only
};

namespace {

// The relay is checked twice: on the pool thread, to reach the dispatcher, and again on the main
// thread, because the notifier may be destroyed while the press is queued. In that case the relay
// is gone or its owner is null, and the press is dropped. Capturing weakly keeps a toast's handler
// from prolonging the relay's life.
std::function<void()> pressFor(const std::shared_ptr<ToastNotifier::Relay>& relay,
                               const std::string& groupId) {
    return [weak = std::weak_ptr<ToastNotifier::Relay>(relay), groupId] {
        if (const auto alive = weak.lock()) {
            alive->toMainThread([weak, groupId] {
                if (const auto relay = weak.lock(); relay && relay->owner) {
                    relay->owner->deliverPress(groupId);
                }
            });
        }
    };
}

} // namespace

// The one thread that shows toasts: it keeps the Windows Runtime initialised
// and the shown toasts (with their handlers) alive while they may be pressed.
struct ToastNotifier::Worker {
    // Bounds the toasts held for presses: when the 51st is shown, the oldest is released.
    static constexpr std::size_t kKept = 50;

    // Guards `waiting` and `stopping`, which the notifier's callers share with the worker thread.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Notification> waiting;
    bool stopping = false;
    // Declared last so that the mutex, condition and queue exist before the thread starts using
    // them.
    std::thread thread;

    explicit Worker(std::shared_ptr<Relay> relay)
        : thread([this, relay = std::move(relay)] { run(relay); }) {}
    ~Worker() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        // Waits for a toast being shown at that moment to finish; `run` uses this object's members
        // until it returns.
        thread.join();
    }

    void run(const std::shared_ptr<Relay>& relay) {
        // Initialisation belongs to the thread, so it is done here and not in the constructor. If
        // it fails, the loop still runs and empties the queue without showing anything.
        const bool runtime = SUCCEEDED(RoInitialize(RO_INIT_MULTITHREADED));
        // Local to the worker thread, so it needs no lock. Each entry owns the reference show
        // added for it.
        std::deque<IToastNotification*> kept;
        for (;;) {
            Notification next;
            {
                std::unique_lock lock(mutex);
                // The condition covers spurious wakes and a notification queued before the wait
                // began.
                wake.wait(lock, [this] { return stopping || !waiting.empty(); });
                // Tested before the queue, so notifications still waiting at shutdown are dropped
                // and the destructor isn't held up by them.
                if (stopping) {
                    break;
                }
                // Taken out under the lock and shown after it is released, so notify never waits
                // for the system to show a toast.
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            if (!runtime) {
                continue;
            }
            // Without a group there is nothing to open, so the toast gets no handler.
            auto* handler = next.groupId.empty()
                                ? nullptr
                                : new ActivatedHandler(pressFor(relay, next.groupId));
            (void)show(widen(next.title), widen(next.body), handler,
                       [&kept](IToastNotification* toast) {
                           kept.push_back(toast);
                           if (kept.size() > kKept) {
                               kept.front()->Release();
                               kept.pop_front();
                           }
                       });
            if (handler) {
                handler->Release(); // the toast holds it now, if it was shown
            }
        }
        // The toasts must be released while the runtime is still initialised, hence before
        // RoUninitialize.
        for (IToastNotification* toast : kept) {
            toast->Release();
        }
        if (runtime) {
            RoUninitialize();
        }
    }
};

// The relay has to exist first, since the worker's thread takes its own shared copy as it starts.
ToastNotifier::ToastNotifier(Dispatch toMainThread)
    : m_relay(std::make_shared<Relay>(Relay{std::move(toMainThread), this}))
    , m_worker(std::make_unique<Worker>(m_relay)) {}

// Must run on the main thread, where `owner` is read. Clearing it first turns presses already
// queued into no-ops; the worker is then stopped and joined.
ToastNotifier::~ToastNotifier() {
    m_relay->owner = nullptr;
    m_worker.reset();
}

void ToastNotifier::notify(const Notification& notification) {
    // The command answers at once; the toast is shown, or not, by the worker.
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->waiting.push_back(notification);
    }
    m_worker->wake.notify_one();
}

std::function<bool()> toastPress(ToastNotifier& notifier, const std::string& groupId) {
    // The deleter calls Release instead of `delete`, giving up the creator's reference and leaving
    // the object to its own count. Sharing it lets the returned function be copied.
    std::shared_ptr<IToastActivatedHandler> handler(
        new ActivatedHandler(pressFor(notifier.m_relay, groupId)),
        [](IToastActivatedHandler* h) { h->Release(); });
    return [handler] {
        IToastActivatedHandler* asked = nullptr;
        // Asks for the interface by its identifier, so the handler's QueryInterface and reference
        // counting are exercised as well as Invoke.
        if (FAILED(handler->QueryInterface(kIidToastActivatedHandler,
                                           reinterpret_cast<void**>(&asked)))) {
            return false;
        }
        // Invoke returns S_OK even when the notifier is gone and the press is dropped, so true
        // means answered, not delivered.
        const bool answered = SUCCEEDED(asked->Invoke(nullptr, nullptr));
        asked->Release();
        return answered;
    };
}

} // namespace tw::host
