// A stand-in for a program the tests start (FFmpeg above all), the same on every system. It does
// the steps of the file beside it that has its name with the extension ".steps", one step a
// line: a word and its fields, separated by blanks, with blanks, line breaks and backslashes in
// the fields escaped (support/stand_in.hpp writes them).
//   out TEXT, err TEXT       writes TEXT to the standard output or error
//   zeros COUNT              writes COUNT zero bytes to the standard output
//   append FILE TEXT         appends TEXT to FILE
//   args FILE                appends each argument, each followed by a line break, to FILE
//   fill-args SUFFIX TEXT    writes TEXT into every file an argument ending in SUFFIX names
//   sleep MILLISECONDS
//   run PROGRAM              runs PROGRAM with these arguments and standard streams, ends with its code
//   exit CODE                ends with CODE (after the last step the program ends with 0)
//   if-arg TEXT STEP...      does STEP only when an argument contains TEXT
//   encoder LOG PER FAST FIXED
//                            a two-pass video encoder: appends "PASS:RATE" to LOG, with ":sSPEED"
//                            when -cpu-used is set, RATE being -b:v in kbit/s; pass 2 writes
//                            zero bytes to the output (the last argument before -progress):
//                            FIXED of them when FIXED is not 0, else RATE times PER (times FAST
//                            with a speed set).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path own_path() {
#ifdef _WIN32
    std::wstring name(32768, L'\0');
    name.resize(::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    return name;
#else
    return fs::read_symlink("/proc/self/exe");
#endif
}

std::string unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'e')
            continue;  // an empty field
        else if (c == 's')
            out += ' ';
        else if (c == 'x' && i + 2 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) fields.push_back(unescape(word));
    return fields;
}

void write_to(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// The value after `flag` in the arguments, or "".
std::string value_after(const std::vector<std::string>& args, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) return args[i + 1];
    return "";
}

// Logs "<pass>:<kbit/s>" (and "@<width>x<height>" for a scaled picture) and, except in pass 1,
// writes `per` bytes per kbit/s of "-b:v", but no less than `floor` bytes over the area of a
// picture `width` wide; or `fixed` bytes whatever it is asked.
void encoder(const std::vector<std::string>& args, const std::vector<std::string>& f) {
    const std::string pass = value_after(args, "-pass"), chain = value_after(args, "-vf");
    const long long rate = std::atoll(value_after(args, "-b:v").c_str());
    const double full_width = std::atof(f.at(5).c_str());
    double width = full_width;
    std::string line = pass + ":" + std::to_string(rate);
    if (auto at = chain.find("scale="); at != std::string::npos) {
        width = std::atof(chain.c_str() + at + 6);
        std::string size = chain.substr(at + 6);
        std::replace(size.begin(), size.end(), ':', 'x');
        line += "@" + size;
    }
    append(f.at(1), line + "\n");
    if (pass == "1") return;
    std::string output;
    for (const auto& a : args) {
        if (a == "-progress") break;
        output = a;
    }
    const long long fixed = std::atoll(f.at(3).c_str());
    const double floor =
        full_width > 0 ? std::atof(f.at(4).c_str()) * (width / full_width) * (width / full_width) : 0;
    const auto bytes =
        static_cast<long long>(std::max(static_cast<double>(rate * std::atoll(f.at(2).c_str())), floor));
    std::ofstream(output, std::ios::binary) << std::string(fixed ? fixed : bytes, '\0');
}

// Does one step; returns the exit code where the step ends the program.
std::optional<int> step(const std::vector<std::string>& args, std::vector<std::string> f) {
    while (!f.empty() && f[0] == "if-arg") {
        bool found = false;
        for (const auto& a : args) found = found || a.find(f.at(1)) != std::string::npos;
        if (!found) return std::nullopt;
        f.erase(f.begin(), f.begin() + 2);
    }
    if (f.empty()) return std::nullopt;
    const std::string& verb = f[0];
    if (verb == "out")
        write_to(stdout, f.at(1));
    else if (verb == "err")
        write_to(stderr, f.at(1));
    else if (verb == "zeros")
        write_to(stdout, std::string(std::stoull(f.at(1)), '\0'));
    else if (verb == "append")
        append(f.at(1), f.at(2));
    else if (verb == "args")
        for (const auto& a : args) append(f.at(1), a + "\n");
    else if (verb == "fill-args") {
        for (const auto& a : args)
            if (a.ends_with(f.at(1))) std::ofstream(a, std::ios::binary) << f.at(2);
    } else if (verb == "sleep")
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(f.at(1))));
    else if (verb == "run") {
        marbloft::ProcessOptions o;
        o.program = f.at(1);
        o.args = args;
        o.in = o.out = o.err = marbloft::Stdio::Inherit;
        auto child = marbloft::Process::spawn(o);
        if (!child) {
            write_to(stderr, child.error().to_string() + "\n");
            return 127;
        }
        return child->wait().value_or(127);
    } else if (verb == "exit")
        return std::stoi(f.at(1));
    else if (verb == "encoder")
        encoder(args, f);
    else {
        write_to(stderr, "stand-in: unknown step " + verb + "\n");
        return 2;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The bytes as written: no line ends turned into CR LF.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::ifstream steps(fs::path(own_path()).replace_extension(".steps"), std::ios::binary);
    if (!steps) {
        write_to(stderr, "stand-in: no steps beside the program\n");
        return 2;
    }
    for (std::string line; std::getline(steps, line);)
        if (auto code = step(args, fields_of(line))) return *code;
    return 0;
}
