/*
 * Holds each module object's state: interned texts, the kept API client and the transport objects.
 * It makes the texts at exec, reports the state to the cycle collector, breaks cycles and releases
 * everything when the module is freed. Two member-pointer tables drive making, visiting and
 * releasing, so a Texts field that has no entry in kTextSources is never made or released.
 */
#include "velmora/ModuleState.h"

namespace corvane::velmora {
namespace {

// A Texts member and the text interned into it.
struct TextSource {
    PyObject* Texts::*member;
    const char* text;
};

// The prefix and success entries start with the multiplication sign and hold the words the failure
// and success texts begin with.
constexpr TextSource kTextSources[] = {
    {&Texts::json, "json"},
    {&Texts::AcsClient, "AcsClient"},
    {&Texts::DescribeDomainRecordsRequest, "DescribeDomainRecordsRequest"},
    {&Texts::UpdateDomainRecordRequest, "UpdateDomainRecordRequest"},
    {&Texts::AddDomainRecordRequest, "AddDomainRecordRequest"},
    {&Texts::AliAccessKey, "AliAccessKey"},
    {&Texts::FindDNSRecord, "FindDNSRecord"},
    {&Texts::AddDomainRecord, "AddDomainRecord"},
    {&Texts::UpdateDomainRecord, "UpdateDomainRecord"},
    {&Texts::set_protocol_type, "set_protocol_type"},
    {&Texts::set_accept_format, "set_accept_format"},
    {&Texts::set_DomainName, "set_DomainName"},
    {&Texts::set_PageNumber, "set_PageNumber"},
    {&Texts::set_PageSize, "set_PageSize"},
    {&Texts::set_Value, "set_Value"},
    {&Texts::set_Type, "set_Type"},
    {&Texts::set_RR, "set_RR"},
    {&Texts::set_RecordId, "set_RecordId"},
    {&Texts::set_TTL, "set_TTL"},
    {&Texts::do_action_with_exception, "do_action_with_exception"},
    {&Texts::loads, "loads"},
    {&Texts::get_error_code, "get_error_code"},
    {&Texts::get_http_status, "get_http_status"},
    {&Texts::DomainRecords, "DomainRecords"},
    {&Texts::Record, "Record"},
    {&Texts::RR, "RR"},
    {&Texts::Type, "Type"},
    {&Texts::RecordId, "RecordId"},
    {&Texts::Value, "Value"},
    {&Texts::TTL, "TTL"},
    {&Texts::TotalCount, "TotalCount"},
    {&Texts::PageSize, "PageSize"},
    {&Texts::session, "session"},
    {&Texts::adapters, "adapters"},
    {&Texts::mount, "mount"},
    {&Texts::close, "close"},
    {&Texts::httpsPrefix, "https://"},
    {&Texts::poolmanager, "poolmanager"},
    {&Texts::pool_classes_by_scheme, "pool_classes_by_scheme"},
    {&Texts::ssl_context, "ssl_context"},
    {&Texts::sslsocket_class, "sslsocket_class"},
    {&Texts::gettimeout, "gettimeout"},
    {&Texts::settimeout, "settimeout"},
    {&Texts::enforce_content_length, "enforce_content_length"},
    {&Texts::https, "https"},
    {&Texts::prefixKey, "\u00d7 验证 aliyun key 失败 -> "},
    {&Texts::prefixLookup, "\u00d7 获取RecordId失败 -> "},
    {&Texts::prefixUpdate, "\u00d7 解析失败 -> "},
    {&Texts::successDomain, "解析成功 -> 域名:"},
    {&Texts::successHost, " 主机:"},
    {&Texts::successType, " 记录类型:"},
    {&Texts::successValue, " 记录值:"},
};

// Walked by both ForgetTransport and TraverseState, so a TransportObjects member left out here is
// neither visited nor released.
constexpr PyObject* TransportObjects::*kTransportMembers[] = {
    &TransportObjects::answerTooLong,       &TransportObjects::answerTooSlow,
    &TransportObjects::socketClass,         &TransportObjects::poolClass,
    &TransportObjects::adapterClass,        &TransportObjects::baseRead,
    &TransportObjects::baseHandshake,       &TransportObjects::baseNewConn,
    &TransportObjects::baseUrlopen,         &TransportObjects::baseInitPoolManager,
    &TransportObjects::baseProxyManagerFor, &TransportObjects::createContext,
};

}  // namespace

void ForgetTransport(TransportObjects& transport) {
    // Py_CLEAR nulls the slot before dropping the reference, so a finaliser that runs meanwhile
    // finds the slot empty.
    for (PyObject* TransportObjects::*member : kTransportMembers) Py_CLEAR(transport.*member);
}

ModuleState* StateOf(PyObject* module) {
    // Null for an object that is not a module, which callers treat as having no state.
    return PyModule_Check(module) ? static_cast<ModuleState*>(PyModule_GetState(module)) : nullptr;
}

// Slots that are already filled are kept, so a repeated call neither leaks nor replaces them. On
// failure it returns false with the Python error set; texts made so far stay in place and
// FreeState releases them.
bool MakeTexts(Texts& texts) {
    for (const TextSource& source : kTextSources) {
        PyObject*& slot = texts.*source.member;
        if (slot == nullptr) slot = PyUnicode_InternFromString(source.text);
        if (slot == nullptr) return false;
    }
    return true;
}

// Each slot is nulled before it is released, so the state never points at a freed object even if a
// destructor re-enters the module.
void ForgetClient(KeptClient& kept) {
    Py_CLEAR(kept.factory);
    Py_CLEAR(kept.clientClass);
    Py_CLEAR(kept.id);
    Py_CLEAR(kept.secret);
    Py_CLEAR(kept.region);
    Py_CLEAR(kept.client);
}

// The texts are visited too, even though only FreeState releases them.
int TraverseState(PyObject* module, visitproc visit, void* arg) {
    ModuleState* state = StateOf(module);
    if (state == nullptr) return 0;
    Py_VISIT(state->kept.factory);
    Py_VISIT(state->kept.clientClass);
    Py_VISIT(state->kept.id);
    Py_VISIT(state->kept.secret);
    Py_VISIT(state->kept.region);
    Py_VISIT(state->kept.client);
    for (PyObject* TransportObjects::*member : kTransportMembers) {
        Py_VISIT(state->transport.*member);
    }
    for (const TextSource& source : kTextSources) Py_VISIT(state->texts.*source.member);
    return 0;
}

// The collector breaks cycles through the kept client and the transport's
// classes (whose methods are bound to the module) here. The texts stay until
// the module is freed: they hold nothing, so they are in no cycle, and a
// finaliser that runs while the cycle is being broken may still call one of
// the module's functions.
int ClearState(PyObject* module) {
    if (ModuleState* state = StateOf(module)) {
        ForgetClient(state->kept);
        ForgetTransport(state->transport);
    }
    return 0;
}

// The same releases as ClearState, followed by the texts, which ClearState leaves in place.
void FreeState(void* module) {
    ModuleState* state = StateOf(static_cast<PyObject*>(module));
    if (state == nullptr) return;
    ForgetClient(state->kept);
    ForgetTransport(state->transport);
    for (const TextSource& source : kTextSources) Py_CLEAR(state->texts.*source.member);
}

}  // namespace corvane::velmora
