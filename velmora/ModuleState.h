// What each module object holds: the interned texts its functions hand to
// Python, the client kept between entry-point calls, and the objects of the
// bounded transport once it is made.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corvane::velmora {

// The texts the functions hand to Python: the names they look up, the methods
// they call, the items of the service's answer and the fixed parts of the
// result texts. Each is made and interned once, when the module is executed,
// so that a call builds none of them (and dictionary lookups of an interned
// key compare by identity).
struct Texts {
    // names looked up in the module's namespace
    PyObject* json;
    PyObject* AcsClient;
    PyObject* DescribeDomainRecordsRequest;
    PyObject* UpdateDomainRecordRequest;
    PyObject* AddDomainRecordRequest;
    PyObject* AliAccessKey;
    PyObject* FindDNSRecord;
    PyObject* AddDomainRecord;
    PyObject* UpdateDomainRecord;
    // methods of the SDK's requests, client and errors, and of json
    PyObject* set_protocol_type;
    PyObject* set_accept_format;
    PyObject* set_DomainName;
    PyObject* set_PageNumber;
    PyObject* set_PageSize;
    PyObject* set_Value;
    PyObject* set_Type;
    PyObject* set_RR;
    PyObject* set_RecordId;
    PyObject* set_TTL;
    PyObject* do_action_with_exception;
    PyObject* loads;
    PyObject* get_error_code;
    PyObject* get_http_status;
    // items of the service's answers
    PyObject* DomainRecords;
    PyObject* Record;
    PyObject* RR;
    PyObject* Type;
    PyObject* RecordId;
    PyObject* Value;
    PyObject* TTL;
    PyObject* TotalCount;
    PyObject* PageSize;
    // the client's HTTP session and its sockets (the bounded transport)
    PyObject* session;
    PyObject* adapters;
    PyObject* mount;
    PyObject* close;
    PyObject* httpsPrefix;
    PyObject* poolmanager;
    PyObject* pool_classes_by_scheme;
    PyObject* ssl_context;
    PyObject* sslsocket_class;
    PyObject* gettimeout;
    PyObject* settimeout;
    PyObject* enforce_content_length;
    // values: the protocol (the SDK compares it with its constant, a literal,
    // by identity, so it must be the interned "https"); "json" above is also
    // the accept format
    PyObject* https;
    // fixed parts of the result texts
    PyObject* prefixKey;
    PyObject* prefixLookup;
    PyObject* prefixUpdate;
    PyObject* successDomain;
    PyObject* successHost;
    PyObject* successType;
    PyObject* successValue;
};

// The client of the last entry-point call, kept with what made it. A client
// of the SDK builds its endpoint tables (some 100 KB of objects) and holds
// them in reference cycles that only the interpreter's full collection frees,
// which it seldom runs: a client made per call grew the process by some 14 KB
// a call. Reusing the client while the key pair, region, AliAccessKey and
// AcsClient stay the same keeps memory flat and spares the tables' build.
struct KeptClient {
    PyObject* factory;      // the AliAccessKey that made the client
    PyObject* clientClass;  // the module's AcsClient then (may be null)
    PyObject* id;
    PyObject* secret;
    PyObject* region;
    PyObject* client;
};

// The classes of the bounded transport (BoundedTransport.cpp), made the first
// time a client of the SDK is used, and what they call of their bases.
struct TransportObjects {
    PyObject* answerTooLong;  // exception classes
    PyObject* answerTooSlow;
    PyObject* socketClass;          // the TLS socket that keeps the bounds
    PyObject* poolClass;            // the connection pool whose connections use it
    PyObject* adapterClass;         // the session's adapter whose pools are those
    PyObject* baseRead;             // ssl.SSLSocket.read
    PyObject* baseHandshake;        // ssl.SSLSocket.do_handshake
    PyObject* baseNewConn;          // HTTPSConnectionPool._new_conn
    PyObject* baseUrlopen;          // HTTPSConnectionPool.urlopen
    PyObject* baseInitPoolManager;  // HTTPAdapter.init_poolmanager
    PyObject* baseProxyManagerFor;  // HTTPAdapter.proxy_manager_for
    PyObject* createContext;        // urllib3's create_urllib3_context
};

// Allocated zeroed by the interpreter with the module; filled by MakeTexts()
// and, on demand, by the bounded transport.
struct ModuleState {
    Texts texts;
    KeptClient kept;
    TransportObjects transport;
};

// The state of a module object of this definition. Every function is bound
// to its module, which is created with its state, so the state is there in
// every call; null only for an object of another kind.
ModuleState* StateOf(PyObject* module);
inline const Texts& TextsOf(PyObject* module) { return StateOf(module)->texts; }

// Makes every text; false with an error pending when one cannot be made.
bool MakeTexts(Texts& texts);

void ForgetClient(KeptClient& kept);
void ForgetTransport(TransportObjects& transport);

// The module definition's traverse, clear and free functions.
int TraverseState(PyObject* module, visitproc visit, void* arg);
int ClearState(PyObject* module);
void FreeState(void* module);

}  // namespace corvane::velmora
