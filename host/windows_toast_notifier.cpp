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

#include <thread>

namespace tw::host {

namespace {

enum ToastTemplateType : int {};

constexpr IID kIidInspectable = {
    0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
constexpr IID kIidXmlDocumentIO = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr IID kIidToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID kIidToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

struct IXmlDocument : IInspectable {};

struct IXmlDocumentIO : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, void* settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(void* file, void** operation) = 0;
};

struct IToastNotification : IInspectable {};

struct IToastNotificationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                              IToastNotification** value) = 0;
};

struct IToastNotifier : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId,
                                                                IToastNotifier** notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(ToastTemplateType type,
                                                         IXmlDocument** content) = 0;
};

// Owns an HSTRING made from a wide text.
class HString {
public:
    explicit HString(const std::wstring& text) {
        WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &m_value);
    }
    ~HString() { WindowsDeleteString(m_value); }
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
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T** put() { return &m_ptr; }
    void** putVoid() { return reinterpret_cast<void**>(&m_ptr); }
    T* operator->() const { return m_ptr; }
    [[nodiscard]] T* get() const { return m_ptr; }

private:
    T* m_ptr = nullptr;
};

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

bool show(const std::wstring& title, const std::wstring& body) {
    if (FAILED(RoInitialize(RO_INIT_MULTITHREADED))) {
        return false;
    }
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
        shown = ok && SUCCEEDED(notifier->Show(toast.get()));
    }
    RoUninitialize();
    return shown;
}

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

bool showToast(const std::string& title, const std::string& body) {
    return show(widen(title), widen(body));
}

void ToastNotifier::notify(const Notification& notification) {
    // The command answers at once; the toast is shown, or not, in the background.
    std::thread([title = notification.title, body = notification.body] {
        (void)showToast(title, body);
    }).detach();
}

} // namespace tw::host
