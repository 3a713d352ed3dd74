// Decoding and encoding of the connection request.
#include "bundle.h"

#include <limits>

namespace vr {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// An absent list returns the shared empty vector, so callers need not check the optional.
const std::vector<std::string>& Bundle::dnsList() const {
    static const std::vector<std::string> none;
    return iface.dns ? *iface.dns : none;
}

const std::vector<Endpoint>& Bundle::endpointList() const {
    static const std::vector<Endpoint> none;
    return endpoints ? *endpoints : none;
}

std::string endpointAddress(const Endpoint& e) {
    if (e.host.find(':') != std::string::npos) return "[" + e.host + "]:" + std::to_string(e.port);
    return e.host + ":" + std::to_string(e.port);
}

namespace {

struct Bad {};  // thrown inside the decoder only; the decoder turns it into a failure

// An absent member and an explicit null are treated the same: both give nullptr.
const json* member(const json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// v must not be null; callers pass only a non-null member().
const json& object(const json* v) {
    if (!v->is_object()) throw Bad{};
    return *v;
}

// Absent gives "". With configText, a CR or LF is rejected, because the value goes into a line of
// the configuration and could otherwise start a new one.
std::string text(const json& obj, const char* name, bool configText) {
    const json* v = member(obj, name);
    if (!v) return {};
    if (!v->is_string()) throw Bad{};
    std::string s = v->get<std::string>();
    if (configText && s.find_first_of("\r\n") != std::string::npos) throw Bad{};
    return s;
}

// Absent or null gives 0. Unsigned values above the int64 maximum are rejected, and so is any
// floating value, even 1.0.
int64_t integer(const json& obj, const char* name) {
    const json* v = member(obj, name);
    if (!v) return 0;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) throw Bad{};
        return int64_t(u);
    }
    throw Bad{};  // fractional, exponent form, or not a number
}

// Absent or null gives nullopt, which is distinct from an empty list. A null element becomes an
// empty string, so positions are kept. Elements containing a line break are rejected.
std::optional<std::vector<std::string>> texts(const json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw Bad{};
    std::vector<std::string> out;
    for (const auto& e : *it) {
        if (e.is_null()) { out.emplace_back(); continue; }
        if (!e.is_string()) throw Bad{};
        std::string s = e.get<std::string>();
        if (s.find_first_of("\r\n") != std::string::npos) throw Bad{};
        out.push_back(std::move(s));
    }
    return out;
}

Bundle decodeBundle(const json& b) {
    Bundle out;
    if (const json* i = member(b, "interface")) {
        const json& iface = object(i);
        out.iface.privateKey = text(iface, "private_key", true);
        out.iface.address = text(iface, "address", true);
        out.iface.mtu = integer(iface, "mtu");
        out.iface.dns = texts(iface, "dns");
        // Only the top-level string values of awg are checked for line breaks; other values are
        // later written as their JSON text.
        if (const json* awg = member(iface, "awg")) {
            object(awg);
            for (const auto& [k, v] : awg->items()) {
                if (v.is_string() && v.get<std::string>().find_first_of("\r\n") != std::string::npos) throw Bad{};
            }
            out.iface.awg = *awg;
        }
    }
    if (const json* p = member(b, "peer")) {
        const json& peer = object(p);
        out.peer.publicKey = text(peer, "public_key", true);
        out.peer.presharedKey = text(peer, "preshared_key", true);
        out.peer.allowedIps = texts(peer, "allowed_ips");
        out.peer.keepalive = integer(peer, "keepalive");
    }
    auto eps = b.find("endpoints");
    if (eps != b.end() && !eps->is_null()) {
        if (!eps->is_array()) throw Bad{};
        std::vector<Endpoint> list;
        // A null entry becomes an empty endpoint, so the count and order of the list are kept.
        for (const auto& e : *eps) {
            Endpoint ep;
            if (!e.is_null()) {
                if (!e.is_object()) throw Bad{};
                ep.kind = text(e, "kind", false);
                ep.host = text(e, "host", true);
                ep.port = integer(e, "port");
            }
            list.push_back(std::move(ep));
        }
        out.endpoints = std::move(list);
    }
    return out;
}

}  // namespace

// Text that is not JSON, or JSON that is not an object, is a bad request. Bad from the helpers and
// nlohmann's own exceptions both turn into the same "bad request".
Result<lastTunnel> decodeRequest(const std::string& body) {
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("bad request");
    try {
        lastTunnel req;
        if (const json* b = member(j, "bundle")) req.bundle = decodeBundle(object(b));
        req.tryMs = integer(j, "try_ms");
        if (const json* r = member(j, "report")) {
            object(r);
            std::map<std::string, std::string> report;
            for (const auto& [k, v] : r->items()) {
                // A null report value becomes an empty string; any other non-string value rejects
                // the request.
                if (v.is_null()) { report[k] = ""; continue; }
                if (!v.is_string()) throw Bad{};
                report[k] = v.get<std::string>();
            }
            req.report = std::move(report);
        }
        return req;
    } catch (const Bad&) {
        return fail("bad request");
    } catch (const json::exception&) {
        return fail("bad request");
    }
}

// Every field is written in a fixed order, with null for an absent optional, so decodeRequest
// reads the text back with the same optionals present or absent.
std::string encodeRequest(const lastTunnel& req) {
    auto list = [](const std::optional<std::vector<std::string>>& v) {
        return v ? ojson(*v) : ojson(nullptr);
    };
    const Bundle& b = req.bundle;
    ojson iface = ojson::object();
    iface["private_key"] = b.iface.privateKey;
    iface["address"] = b.iface.address;
    iface["mtu"] = b.iface.mtu;
    iface["dns"] = list(b.iface.dns);
    iface["awg"] = b.iface.awg ? ojson::parse(b.iface.awg->dump()) : ojson(nullptr);  // json sorts members by name
    ojson peer = ojson::object();
    peer["public_key"] = b.peer.publicKey;
    peer["preshared_key"] = b.peer.presharedKey;
    peer["allowed_ips"] = list(b.peer.allowedIps);
    peer["keepalive"] = b.peer.keepalive;
    ojson eps = nullptr;
    if (b.endpoints) {
        eps = ojson::array();
        for (const auto& e : *b.endpoints) {
            ojson o = ojson::object();
            o["kind"] = e.kind;
            o["host"] = e.host;
            o["port"] = e.port;
            eps.push_back(std::move(o));
        }
    }
    ojson bundle = ojson::object();
    bundle["interface"] = std::move(iface);
    bundle["peer"] = std::move(peer);
    bundle["endpoints"] = std::move(eps);
    ojson out = ojson::object();
    out["bundle"] = std::move(bundle);
    out["try_ms"] = req.tryMs;
    out["report"] = req.report ? ojson(*req.report) : ojson(nullptr);  // std::map: members by name
    return out.dump() + "\n";
}

}  // namespace vr
