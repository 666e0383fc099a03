#pragma once
// A tiny writer of uncompressed SWF movies ("FWS") with AVM1 actions: enough for a movie
// that sends an fscommand, calls the host through ExternalInterface or offers it a
// callback. Used by tests and by the demo server; header only, standard C++ only.
//
//   kestro::swf::Actions a;
//   a.FsCommand("AddUserData", "hello");
//   std::string bytes = kestro::swf::Movie({a});
//
// Each Actions block becomes one DoAction tag of its own frame; the movie stops on its
// last frame (AVM1 movies loop otherwise and would repeat their calls).

#include <cstdint>
#include <string>
#include <vector>

namespace kestro::swf {

class Actions {
public:
    // getURL("FSCommand:" + command, args): the player turns it into an fscommand event.
    Actions &FsCommand(const std::string &command, const std::string &args)
    {
        return GetUrl("FSCommand:" + command, args);
    }

    Actions &GetUrl(const std::string &url, const std::string &target)
    {
        std::string body = url + '\0' + target + '\0';
        return Record(0x83, body);
    }

    // flash.external.ExternalInterface.call(name, args...); the result is dropped.
    Actions &ExternalCall(const std::string &name, const std::vector<std::string> &args = {})
    {
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            PushString(*it);
        PushString(name);
        PushInt(static_cast<std::int32_t>(args.size() + 1));
        ExternalInterfaceMethod("call");
        return Op(0x17); // Pop
    }

    // ExternalInterface.addCallback(name, null, function() { return reply; })
    Actions &AddCallback(const std::string &name, const std::string &reply)
    {
        Actions body;
        body.PushString(reply).Op(0x3E); // Return
        return AddCallbackWithBody(name, {}, body);
    }

    // ExternalInterface.addCallback(name, null, function(a) { return prefix + a; })
    Actions &AddEchoCallback(const std::string &name, const std::string &prefix)
    {
        Actions body;
        body.PushString(prefix).PushString("a").Op(0x1C).Op(0x47).Op(0x3E); // GetVariable, Add2, Return
        return AddCallbackWithBody(name, {"a"}, body);
    }

    Actions &Stop() { return Op(0x07); }

    Actions &PushString(const std::string &text)
    {
        std::string body(1, '\0');
        body += text;
        body += '\0';
        return Record(0x96, body);
    }

    Actions &PushInt(std::int32_t value)
    {
        std::string body(1, '\x07');
        AppendU32(body, static_cast<std::uint32_t>(value));
        return Record(0x96, body);
    }

    Actions &PushNull() { return Record(0x96, std::string(1, '\x02')); }

    // One action without payload (codes below 0x80).
    Actions &Op(std::uint8_t code)
    {
        m_bytes += static_cast<char>(code);
        return *this;
    }

    const std::string &bytes() const { return m_bytes; }

    static void AppendU16(std::string &out, std::uint16_t v)
    {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    }
    static void AppendU32(std::string &out, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }

private:
    Actions &Record(std::uint8_t code, const std::string &body)
    {
        m_bytes += static_cast<char>(code);
        AppendU16(m_bytes, static_cast<std::uint16_t>(body.size()));
        m_bytes += body;
        return *this;
    }

    // Leaves flash.external.ExternalInterface[method] called with what is on the stack
    // (arguments in reverse order, then their count).
    void ExternalInterfaceMethod(const char *method)
    {
        PushString("flash").Op(0x1C);    // GetVariable
        PushString("external").Op(0x4E); // GetMember
        PushString("ExternalInterface").Op(0x4E);
        PushString(method).Op(0x52); // CallMethod
    }

    Actions &AddCallbackWithBody(const std::string &name, const std::vector<std::string> &params, const Actions &body)
    {
        std::string def(1, '\0'); // anonymous
        AppendU16(def, static_cast<std::uint16_t>(params.size()));
        for (const auto &p : params)
            def += p + '\0';
        AppendU16(def, static_cast<std::uint16_t>(body.bytes().size()));
        Record(0x9B, def); // DefineFunction pushes the function
        m_bytes += body.bytes();
        PushNull();
        PushString(name);
        PushInt(3);
        ExternalInterfaceMethod("addCallback");
        return Op(0x17);
    }

    std::string m_bytes;
};

namespace detail {

inline void AppendTag(std::string &out, std::uint16_t code, const std::string &body)
{
    if (body.size() < 0x3F) {
        Actions::AppendU16(out, static_cast<std::uint16_t>((code << 6) | body.size()));
    } else {
        Actions::AppendU16(out, static_cast<std::uint16_t>((code << 6) | 0x3F));
        Actions::AppendU32(out, static_cast<std::uint32_t>(body.size()));
    }
    out += body;
}

// The frame rectangle 0, 0, width, height in twips, bit-packed as the format wants.
inline std::string Rect(std::uint32_t widthPx, std::uint32_t heightPx)
{
    const std::uint32_t values[4] = {0, widthPx * 20, 0, heightPx * 20};
    std::uint32_t nbits = 1;
    for (std::uint32_t v : values)
        while ((v >> (nbits - 1)) != 0) // signed fields: keep one bit for the sign
            ++nbits;
    std::vector<bool> bits;
    for (int i = 4; i >= 0; --i)
        bits.push_back((nbits >> i) & 1);
    for (std::uint32_t v : values)
        for (int i = static_cast<int>(nbits) - 1; i >= 0; --i)
            bits.push_back((v >> i) & 1);
    std::string out((bits.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
    return out;
}

} // namespace detail

// A whole movie: one frame per Actions block, a stop() on the last frame.
inline std::string Movie(std::vector<Actions> frames, std::uint8_t version = 10, std::uint32_t widthPx = 100,
                         std::uint32_t heightPx = 100)
{
    if (frames.empty())
        frames.emplace_back();
    frames.back().Stop();

    std::string body = detail::Rect(widthPx, heightPx);
    Actions::AppendU16(body, 24 << 8); // 24 frames per second, 8.8 fixed point
    Actions::AppendU16(body, static_cast<std::uint16_t>(frames.size()));
    std::string attributes;
    Actions::AppendU32(attributes, 0x01);    // UseNetwork; AVM1
    detail::AppendTag(body, 69, attributes); // FileAttributes
    for (const auto &frame : frames) {
        detail::AppendTag(body, 12, frame.bytes() + '\0'); // DoAction, ActionEndFlag
        detail::AppendTag(body, 1, {});                    // ShowFrame
    }
    detail::AppendTag(body, 0, {}); // End

    std::string out = "FWS";
    out += static_cast<char>(version);
    Actions::AppendU32(out, static_cast<std::uint32_t>(8 + body.size()));
    return out + body;
}

// The classic one: a movie whose first frame sends fscommand(command, args).
inline std::string FsCommandMovie(const std::string &command, const std::string &args)
{
    Actions a;
    a.FsCommand(command, args);
    return Movie({a});
}

} // namespace kestro::swf
