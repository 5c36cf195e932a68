// twinscope-make-samples OUTDIR
// Writes OUTDIR/first.exe and OUTDIR/second.exe: two PE32 builds of one small console program,
// the second with a few real changes, so that the window and twinscope-cli have something
// sensible to open straight after a build.
//
// The program, as the code below assembles it (cdecl between its own functions):
//   entry          ExitProcess(main())
//   main           prints a greeting, the build number, the version with its numeric code and
//                  checksum, the sum 1..n and the ticks it all took, between two dashed rules
//   print_value    format_number into a cleared stack buffer, then write_text
//   write_version  "Version " + version + "\r\n" through copy_string, then write_text
//   write_rule     fill_bytes with '-', a line end, write_text
//   format_number  copies a format string, replacing "%d" with write_decimal's digits
//   write_decimal  signed decimal digits, collected backwards on the stack
//   parse_number   decimal digits to an int, returning where they end
//   version_code   "a.b.c" -> a*10000 + b*100 + c
//   copy_string    strcpy that returns the end, for appending
//   fill_bytes     memset with rep stosb
//   write_text     string_length, GetStdHandle(STD_OUTPUT_HANDLE), WriteFile
//   string_length  counts up to the terminating zero
//   checksum       FNV-1a over a string, cut to 16 bits
//   sum_to         adds 1, 2, ... below n
//   elapsed_since  GetTickCount minus a start
//   show_message   MessageBoxA with the program's caption
//
// What the second build changes, each at the same size so that every other byte stays put:
//   main:   build number 1 -> 2 (an immediate)
//   main:   greeting sent to show_message instead of write_text (a call's target)
//   sum_to: loop ends with jle instead of jl, so that n itself is counted (a condition)
//   .rdata: "1.0.0" -> "1.0.1"
//   file header: TimeDateStamp

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/PeBuilder.h"

namespace {

using twinscope::fixtures::Bytes;
using twinscope::fixtures::ImportDll;
using twinscope::fixtures::PeBuilder;

constexpr std::uint32_t kImageBase = 0x400000;

struct BuildVariant {
    std::int32_t buildNumber;
    bool sumIncludesN;         // jle rather than jl at the end of sum_to's loop
    bool greetingInMessageBox; // show_message rather than write_text for the greeting
    std::string version;       // same length in both builds
    std::uint32_t timeDateStamp;
};

const BuildVariant kFirst{1, false, false, "1.0.0", 0x6650A1C0};
const BuildVariant kSecond{2, true, true, "1.0.1", 0x6655E7A0};

// x86 condition codes as they appear in the low nibble of 7x (short Jcc).
enum Cond : std::uint8_t { JZ = 0x4, JNZ = 0x5, JA = 0x7, JL = 0xC, JGE = 0xD, JLE = 0xE, JG = 0xF };

// Just enough of an assembler for hand-encoded 32-bit code: raw bytes, plus labels for the
// call and jump targets so that no relative displacement is counted by hand.
class Assembler {
public:
    using Label = std::size_t;

    Label label()
    {
        bound_.push_back(kUnbound);
        return bound_.size() - 1;
    }

    void bind(Label l)
    {
        if (bound_.at(l) != kUnbound)
            throw std::logic_error("label bound twice");
        bound_[l] = code_.size();
    }

    void emit(std::initializer_list<std::uint8_t> bytes) { code_.insert(code_.end(), bytes); }

    void emit32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            code_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    void call(Label target) // E8 rel32
    {
        emit({0xE8});
        fixups_.push_back({code_.size(), target, 4});
        emit32(0);
    }

    void callImport(std::uint32_t iatSlotVa) // call dword ptr [slot]
    {
        emit({0xFF, 0x15});
        emit32(iatSlotVa);
    }

    void pushAddress(std::uint32_t va) // push offset ...
    {
        emit({0x68});
        emit32(va);
    }

    void jmp(Label target) // EB rel8: every jump here is short
    {
        emit({0xEB});
        fixups_.push_back({code_.size(), target, 1});
        emit({0});
    }

    void jcc(Cond c, Label target) // 7x rel8
    {
        emit({static_cast<std::uint8_t>(0x70 | c)});
        fixups_.push_back({code_.size(), target, 1});
        emit({0});
    }

    // push ebp / mov ebp, esp / sub esp, frame
    void prologue(std::uint8_t frame)
    {
        emit({0x55, 0x8B, 0xEC});
        if (frame != 0)
            emit({0x83, 0xEC, frame});
    }

    // mov esp, ebp / pop ebp / ret
    void epilogue() { emit({0x8B, 0xE5, 0x5D, 0xC3}); }

    // int3 filler up to the next 16-byte boundary, as linkers pad between functions.
    void alignFunction()
    {
        while (code_.size() % 16 != 0)
            code_.push_back(0xCC);
    }

    Bytes finish() const
    {
        Bytes out = code_;
        for (const auto& f : fixups_) {
            const std::size_t target = bound_.at(f.target);
            if (target == kUnbound)
                throw std::logic_error("unbound label");
            const std::int64_t rel = static_cast<std::int64_t>(target) -
                                     static_cast<std::int64_t>(f.at + f.width);
            if (f.width == 1) {
                if (rel < -128 || rel > 127)
                    throw std::logic_error("short jump out of range");
                out[f.at] = static_cast<std::uint8_t>(rel);
            } else {
                const auto v = static_cast<std::uint32_t>(rel);
                for (int i = 0; i < 4; ++i)
                    out[f.at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            }
        }
        return out;
    }

private:
    static constexpr std::size_t kUnbound = static_cast<std::size_t>(-1);
    struct Fixup {
        std::size_t at;
        Label target;
        int width;
    };
    Bytes code_;
    std::vector<std::size_t> bound_;
    std::vector<Fixup> fixups_;
};

// The read-only strings, each at a 4-byte boundary as a compiler would place them.
struct Strings {
    Bytes data;
    std::uint32_t hello, buildFormat, versionLabel, version, newLine, versionCodeFormat,
        checksumFormat, sumFormat, ticksFormat, caption;
};

Strings makeStrings(const BuildVariant& v)
{
    Strings s;
    auto add = [&](const std::string& text) {
        while (s.data.size() % 4 != 0)
            s.data.push_back(0);
        const auto at = static_cast<std::uint32_t>(s.data.size());
        s.data.insert(s.data.end(), text.begin(), text.end());
        s.data.push_back(0);
        return at;
    };
    s.hello = add("Hello from the sample program\r\n");
    s.buildFormat = add("Build %d\r\n");
    s.versionLabel = add("Version ");
    s.version = add(v.version);
    s.newLine = add("\r\n");
    s.versionCodeFormat = add("Version code: %d\r\n");
    s.checksumFormat = add("Checksum: %d\r\n");
    s.sumFormat = add("Sum: %d\r\n");
    s.ticksFormat = add("Ticks: %d\r\n");
    s.caption = add("Twinscope sample");
    return s;
}

// Where the code finds its data and its imports, read off a built image.
struct Addresses {
    std::uint32_t rdata = 0; // VA of .rdata
    std::uint32_t exitProcess = 0, getTickCount = 0, getStdHandle = 0, writeFile = 0,
                  messageBoxA = 0; // VAs of the IAT slots
};

std::vector<ImportDll> sampleImports()
{
    return {{"kernel32.dll",
             {{"ExitProcess", 0x0120}, {"GetTickCount", 0x01F5}, {"GetStdHandle", 0x0264},
              {"WriteFile", 0x0525}}},
            {"user32.dll", {{"MessageBoxA", 0x0215}}}};
}

Bytes assemble(const BuildVariant& v, const Strings& str, const Addresses& at)
{
    Assembler a;
    const auto entry = a.label(), main = a.label(), printValue = a.label(),
               writeVersion = a.label(), writeRule = a.label(), formatNumber = a.label(),
               writeDecimal = a.label(), parseNumber = a.label(), versionCode = a.label(),
               copyString = a.label(), fillBytes = a.label(), writeText = a.label(),
               stringLength = a.label(), checksum = a.label(), sumTo = a.label(),
               elapsedSince = a.label(), showMessage = a.label();
    auto text = [&](std::uint32_t offset) { return at.rdata + offset; };

    // entry: ExitProcess(main())
    a.bind(entry);
    a.prologue(0);
    a.call(main);
    a.emit({0x50});                           // push eax
    a.callImport(at.exitProcess);
    a.emit({0x5D, 0xC3});                     // pop ebp / ret
    a.alignFunction();

    // main: [ebp-04h] build number, [ebp-08h] starting tick count
    a.bind(main);
    a.prologue(0x08);
    a.emit({0xC7, 0x45, 0xFC});               // mov dword ptr [ebp-04h], build
    a.emit32(static_cast<std::uint32_t>(v.buildNumber));
    a.callImport(at.getTickCount);
    a.emit({0x89, 0x45, 0xF8});               // mov [ebp-08h], eax
    a.pushAddress(text(str.hello));
    a.call(v.greetingInMessageBox ? showMessage : writeText);
    a.emit({0x83, 0xC4, 0x04});               // add esp, 4
    a.emit({0x6A, 0x20});                     // push 32
    a.call(writeRule);
    a.emit({0x83, 0xC4, 0x04});
    a.emit({0xFF, 0x75, 0xFC});               // push dword ptr [ebp-04h]
    a.pushAddress(text(str.buildFormat));
    a.call(printValue);
    a.emit({0x83, 0xC4, 0x08});               // add esp, 8
    a.pushAddress(text(str.version));
    a.call(writeVersion);
    a.emit({0x83, 0xC4, 0x04});
    a.pushAddress(text(str.version));
    a.call(versionCode);
    a.emit({0x83, 0xC4, 0x04});
    a.emit({0x50});                           // push eax
    a.pushAddress(text(str.versionCodeFormat));
    a.call(printValue);
    a.emit({0x83, 0xC4, 0x08});
    a.pushAddress(text(str.version));
    a.call(checksum);
    a.emit({0x83, 0xC4, 0x04});
    a.emit({0x50});                           // push eax
    a.pushAddress(text(str.checksumFormat));
    a.call(printValue);
    a.emit({0x83, 0xC4, 0x08});
    a.emit({0x6A, 0x64});                     // push 100
    a.call(sumTo);
    a.emit({0x83, 0xC4, 0x04});
    a.emit({0x50});                           // push eax
    a.pushAddress(text(str.sumFormat));
    a.call(printValue);
    a.emit({0x83, 0xC4, 0x08});
    a.emit({0xFF, 0x75, 0xF8});               // push dword ptr [ebp-08h]
    a.call(elapsedSince);
    a.emit({0x83, 0xC4, 0x04});
    a.emit({0x50});                           // push eax
    a.pushAddress(text(str.ticksFormat));
    a.call(printValue);
    a.emit({0x83, 0xC4, 0x08});
    a.emit({0x6A, 0x20});                     // push 32
    a.call(writeRule);
    a.emit({0x83, 0xC4, 0x04});
    a.emit({0x33, 0xC0});                     // xor eax, eax
    a.epilogue();
    a.alignFunction();

    // print_value(fmt, n): [ebp-40h] line buffer, cleared first
    a.bind(printValue);
    a.prologue(0x40);
    a.emit({0x6A, 0x40});                     // push 40h
    a.emit({0x6A, 0x00});                     // push 0
    a.emit({0x8D, 0x45, 0xC0});               // lea eax, [ebp-40h]
    a.emit({0x50});                           // push eax
    a.call(fillBytes);
    a.emit({0x83, 0xC4, 0x0C});               // add esp, 0Ch
    a.emit({0xFF, 0x75, 0x0C});               // push dword ptr [ebp+0Ch]
    a.emit({0xFF, 0x75, 0x08});               // push dword ptr [ebp+08h]
    a.emit({0x8D, 0x45, 0xC0});               // lea eax, [ebp-40h]
    a.emit({0x50});                           // push eax
    a.call(formatNumber);
    a.emit({0x83, 0xC4, 0x0C});
    a.emit({0x8D, 0x45, 0xC0});               // lea eax, [ebp-40h]
    a.emit({0x50});                           // push eax
    a.call(writeText);
    a.emit({0x83, 0xC4, 0x04});               // add esp, 4
    a.epilogue();
    a.alignFunction();

    // write_version(version): "Version " + version + "\r\n" in [ebp-20h], copy_string chained
    // through the end pointers it returns
    a.bind(writeVersion);
    a.prologue(0x20);
    a.pushAddress(text(str.versionLabel));
    a.emit({0x8D, 0x45, 0xE0});               // lea eax, [ebp-20h]
    a.emit({0x50});                           // push eax
    a.call(copyString);
    a.emit({0x83, 0xC4, 0x08});               // add esp, 8
    a.emit({0xFF, 0x75, 0x08});               // push dword ptr [ebp+08h]
    a.emit({0x50});                           // push eax
    a.call(copyString);
    a.emit({0x83, 0xC4, 0x08});
    a.pushAddress(text(str.newLine));
    a.emit({0x50});                           // push eax
    a.call(copyString);
    a.emit({0x83, 0xC4, 0x08});
    a.emit({0x8D, 0x45, 0xE0});               // lea eax, [ebp-20h]
    a.emit({0x50});                           // push eax
    a.call(writeText);
    a.emit({0x83, 0xC4, 0x04});               // add esp, 4
    a.epilogue();
    a.alignFunction();

    // write_rule(count): a line of dashes in [ebp-40h]
    a.bind(writeRule);
    a.prologue(0x40);
    a.emit({0xFF, 0x75, 0x08});               // push dword ptr [ebp+08h]
    a.emit({0x6A, '-'});                      // push '-'
    a.emit({0x8D, 0x45, 0xC0});               // lea eax, [ebp-40h]
    a.emit({0x50});                           // push eax
    a.call(fillBytes);
    a.emit({0x83, 0xC4, 0x0C});               // add esp, 0Ch
    a.emit({0x03, 0x45, 0x08});               // add eax, [ebp+08h]
    a.pushAddress(text(str.newLine));
    a.emit({0x50});                           // push eax
    a.call(copyString);
    a.emit({0x83, 0xC4, 0x08});               // add esp, 8
    a.emit({0x8D, 0x45, 0xC0});               // lea eax, [ebp-40h]
    a.emit({0x50});                           // push eax
    a.call(writeText);
    a.emit({0x83, 0xC4, 0x04});               // add esp, 4
    a.epilogue();
    a.alignFunction();

    // format_number(out, fmt, n) -> characters written; esi walks fmt, edi walks out
    {
        const auto next = a.label(), copy = a.label(), done = a.label();
        a.bind(formatNumber);
        a.prologue(0);
        a.emit({0x56});                       // push esi
        a.emit({0x57});                       // push edi
        a.emit({0x8B, 0x75, 0x0C});           // mov esi, [ebp+0Ch]
        a.emit({0x8B, 0x7D, 0x08});           // mov edi, [ebp+08h]
        a.bind(next);
        a.emit({0x8A, 0x06});                 // mov al, [esi]
        a.emit({0x84, 0xC0});                 // test al, al
        a.jcc(JZ, done);
        a.emit({0x3C, '%'});                  // cmp al, '%'
        a.jcc(JNZ, copy);
        a.emit({0x80, 0x7E, 0x01, 'd'});      // cmp byte ptr [esi+1], 'd'
        a.jcc(JNZ, copy);
        a.emit({0xFF, 0x75, 0x10});           // push dword ptr [ebp+10h]
        a.emit({0x57});                       // push edi
        a.call(writeDecimal);
        a.emit({0x83, 0xC4, 0x08});           // add esp, 8
        a.emit({0x03, 0xF8});                 // add edi, eax
        a.emit({0x83, 0xC6, 0x02});           // add esi, 2
        a.jmp(next);
        a.bind(copy);
        a.emit({0x88, 0x07});                 // mov [edi], al
        a.emit({0x46});                       // inc esi
        a.emit({0x47});                       // inc edi
        a.jmp(next);
        a.bind(done);
        a.emit({0xC6, 0x07, 0x00});           // mov byte ptr [edi], 0
        a.emit({0x8B, 0xC7});                 // mov eax, edi
        a.emit({0x2B, 0x45, 0x08});           // sub eax, [ebp+08h]
        a.emit({0x5F});                       // pop edi
        a.emit({0x5E});                       // pop esi
        a.epilogue();
        a.alignFunction();
    }

    // write_decimal(out, n) -> characters written; [ebp-10h] digits, last one first
    {
        const auto positive = a.label(), digit = a.label(), copy = a.label();
        a.bind(writeDecimal);
        a.prologue(0x10);
        a.emit({0x53});                       // push ebx
        a.emit({0x57});                       // push edi
        a.emit({0x8B, 0x45, 0x0C});           // mov eax, [ebp+0Ch]
        a.emit({0x8B, 0x7D, 0x08});           // mov edi, [ebp+08h]
        a.emit({0x85, 0xC0});                 // test eax, eax
        a.jcc(JGE, positive);
        a.emit({0xC6, 0x07, '-'});            // mov byte ptr [edi], '-'
        a.emit({0x47});                       // inc edi
        a.emit({0xF7, 0xD8});                 // neg eax
        a.bind(positive);
        a.emit({0x8D, 0x5D, 0xF0});           // lea ebx, [ebp-10h]
        a.emit({0xB9});                       // mov ecx, 10
        a.emit32(10);
        a.bind(digit);
        a.emit({0x33, 0xD2});                 // xor edx, edx
        a.emit({0xF7, 0xF1});                 // div ecx
        a.emit({0x80, 0xC2, '0'});            // add dl, '0'
        a.emit({0x88, 0x13});                 // mov [ebx], dl
        a.emit({0x43});                       // inc ebx
        a.emit({0x85, 0xC0});                 // test eax, eax
        a.jcc(JNZ, digit);
        a.emit({0x8D, 0x55, 0xF0});           // lea edx, [ebp-10h]
        a.bind(copy);
        a.emit({0x4B});                       // dec ebx
        a.emit({0x8A, 0x03});                 // mov al, [ebx]
        a.emit({0x88, 0x07});                 // mov [edi], al
        a.emit({0x47});                       // inc edi
        a.emit({0x3B, 0xDA});                 // cmp ebx, edx
        a.jcc(JA, copy);
        a.emit({0x8B, 0xC7});                 // mov eax, edi
        a.emit({0x2B, 0x45, 0x08});           // sub eax, [ebp+08h]
        a.emit({0x5F});                       // pop edi
        a.emit({0x5B});                       // pop ebx
        a.epilogue();
        a.alignFunction();
    }

    // parse_number(s, value*) -> first character after the digits; [ebp-04h] value so far
    {
        const auto next = a.label(), done = a.label();
        a.bind(parseNumber);
        a.prologue(0x04);
        a.emit({0xC7, 0x45, 0xFC});           // mov dword ptr [ebp-04h], 0
        a.emit32(0);
        a.emit({0x8B, 0x4D, 0x08});           // mov ecx, [ebp+08h]
        a.bind(next);
        a.emit({0x0F, 0xB6, 0x01});           // movzx eax, byte ptr [ecx]
        a.emit({0x83, 0xF8, '0'});            // cmp eax, '0'
        a.jcc(JL, done);
        a.emit({0x83, 0xF8, '9'});            // cmp eax, '9'
        a.jcc(JG, done);
        a.emit({0x83, 0xE8, '0'});            // sub eax, '0'
        a.emit({0x8B, 0x55, 0xFC});           // mov edx, [ebp-04h]
        a.emit({0x6B, 0xD2, 0x0A});           // imul edx, edx, 10
        a.emit({0x03, 0xD0});                 // add edx, eax
        a.emit({0x89, 0x55, 0xFC});           // mov [ebp-04h], edx
        a.emit({0x41});                       // inc ecx
        a.jmp(next);
        a.bind(done);
        a.emit({0x8B, 0x55, 0x0C});           // mov edx, [ebp+0Ch]
        a.emit({0x8B, 0x45, 0xFC});           // mov eax, [ebp-04h]
        a.emit({0x89, 0x02});                 // mov [edx], eax
        a.emit({0x8B, 0xC1});                 // mov eax, ecx
        a.epilogue();
        a.alignFunction();
    }

    // version_code(s): "a.b.c" -> a*10000 + b*100 + c; [ebp-04h] part, [ebp-08h] code,
    // [ebp-0Ch] parts read
    {
        const auto next = a.label(), noDot = a.label();
        a.bind(versionCode);
        a.prologue(0x0C);
        a.emit({0x56});                       // push esi
        a.emit({0x8B, 0x75, 0x08});           // mov esi, [ebp+08h]
        a.emit({0xC7, 0x45, 0xF8});           // mov dword ptr [ebp-08h], 0
        a.emit32(0);
        a.emit({0xC7, 0x45, 0xF4});           // mov dword ptr [ebp-0Ch], 0
        a.emit32(0);
        a.bind(next);
        a.emit({0x8D, 0x45, 0xFC});           // lea eax, [ebp-04h]
        a.emit({0x50});                       // push eax
        a.emit({0x56});                       // push esi
        a.call(parseNumber);
        a.emit({0x83, 0xC4, 0x08});           // add esp, 8
        a.emit({0x8B, 0xF0});                 // mov esi, eax
        a.emit({0x6B, 0x45, 0xF8, 0x64});     // imul eax, [ebp-08h], 100
        a.emit({0x03, 0x45, 0xFC});           // add eax, [ebp-04h]
        a.emit({0x89, 0x45, 0xF8});           // mov [ebp-08h], eax
        a.emit({0x80, 0x3E, '.'});            // cmp byte ptr [esi], '.'
        a.jcc(JNZ, noDot);
        a.emit({0x46});                       // inc esi
        a.bind(noDot);
        a.emit({0xFF, 0x45, 0xF4});           // inc dword ptr [ebp-0Ch]
        a.emit({0x83, 0x7D, 0xF4, 0x03});     // cmp dword ptr [ebp-0Ch], 3
        a.jcc(JL, next);
        a.emit({0x8B, 0x45, 0xF8});           // mov eax, [ebp-08h]
        a.emit({0x5E});                       // pop esi
        a.epilogue();
        a.alignFunction();
    }

    // copy_string(dst, src) -> dst's new terminating zero, for appending
    {
        const auto next = a.label(), done = a.label();
        a.bind(copyString);
        a.prologue(0);
        a.emit({0x56});                       // push esi
        a.emit({0x57});                       // push edi
        a.emit({0x8B, 0x7D, 0x08});           // mov edi, [ebp+08h]
        a.emit({0x8B, 0x75, 0x0C});           // mov esi, [ebp+0Ch]
        a.bind(next);
        a.emit({0x8A, 0x06});                 // mov al, [esi]
        a.emit({0x88, 0x07});                 // mov [edi], al
        a.emit({0x84, 0xC0});                 // test al, al
        a.jcc(JZ, done);
        a.emit({0x46});                       // inc esi
        a.emit({0x47});                       // inc edi
        a.jmp(next);
        a.bind(done);
        a.emit({0x8B, 0xC7});                 // mov eax, edi
        a.emit({0x5F});                       // pop edi
        a.emit({0x5E});                       // pop esi
        a.epilogue();
        a.alignFunction();
    }

    // fill_bytes(dst, value, count) -> dst
    a.bind(fillBytes);
    a.prologue(0);
    a.emit({0x57});                           // push edi
    a.emit({0x8B, 0x7D, 0x08});               // mov edi, [ebp+08h]
    a.emit({0x8B, 0x45, 0x0C});               // mov eax, [ebp+0Ch]
    a.emit({0x8B, 0x4D, 0x10});               // mov ecx, [ebp+10h]
    a.emit({0xF3, 0xAA});                     // rep stosb
    a.emit({0x8B, 0x45, 0x08});               // mov eax, [ebp+08h]
    a.emit({0x5F});                           // pop edi
    a.epilogue();
    a.alignFunction();

    // write_text(s): [ebp-04h] length, [ebp-08h] bytes written
    a.bind(writeText);
    a.prologue(0x08);
    a.emit({0xFF, 0x75, 0x08});               // push dword ptr [ebp+08h]
    a.call(stringLength);
    a.emit({0x83, 0xC4, 0x04});               // add esp, 4
    a.emit({0x89, 0x45, 0xFC});               // mov [ebp-04h], eax
    a.emit({0x6A, 0xF5});                     // push -11 (STD_OUTPUT_HANDLE)
    a.callImport(at.getStdHandle);
    a.emit({0x6A, 0x00});                     // push 0 (no OVERLAPPED)
    a.emit({0x8D, 0x4D, 0xF8});               // lea ecx, [ebp-08h]
    a.emit({0x51});                           // push ecx
    a.emit({0xFF, 0x75, 0xFC});               // push dword ptr [ebp-04h]
    a.emit({0xFF, 0x75, 0x08});               // push dword ptr [ebp+08h]
    a.emit({0x50});                           // push eax
    a.callImport(at.writeFile);
    a.epilogue();
    a.alignFunction();

    // string_length(s): [ebp-04h] count
    {
        const auto next = a.label(), test = a.label();
        a.bind(stringLength);
        a.prologue(0x04);
        a.emit({0xC7, 0x45, 0xFC});           // mov dword ptr [ebp-04h], 0
        a.emit32(0);
        a.emit({0x8B, 0x4D, 0x08});           // mov ecx, [ebp+08h]
        a.jmp(test);
        a.bind(next);
        a.emit({0xFF, 0x45, 0xFC});           // inc dword ptr [ebp-04h]
        a.bind(test);
        a.emit({0x8B, 0x45, 0xFC});           // mov eax, [ebp-04h]
        a.emit({0x80, 0x3C, 0x01, 0x00});     // cmp byte ptr [ecx+eax], 0
        a.jcc(JNZ, next);
        a.emit({0x8B, 0x45, 0xFC});           // mov eax, [ebp-04h]
        a.epilogue();
        a.alignFunction();
    }

    // checksum(s): [ebp-04h] hash
    {
        const auto next = a.label(), test = a.label();
        a.bind(checksum);
        a.prologue(0x04);
        a.emit({0xC7, 0x45, 0xFC});           // mov dword ptr [ebp-04h], FNV offset basis
        a.emit32(0x811C9DC5);
        a.emit({0x8B, 0x4D, 0x08});           // mov ecx, [ebp+08h]
        a.jmp(test);
        a.bind(next);
        a.emit({0x0F, 0xB6, 0x01});           // movzx eax, byte ptr [ecx]
        a.emit({0x31, 0x45, 0xFC});           // xor [ebp-04h], eax
        a.emit({0x69, 0x45, 0xFC});           // imul eax, [ebp-04h], FNV prime
        a.emit32(0x01000193);
        a.emit({0x89, 0x45, 0xFC});           // mov [ebp-04h], eax
        a.emit({0x41});                       // inc ecx
        a.bind(test);
        a.emit({0x80, 0x39, 0x00});           // cmp byte ptr [ecx], 0
        a.jcc(JNZ, next);
        a.emit({0x8B, 0x45, 0xFC});           // mov eax, [ebp-04h]
        a.emit({0x25});                       // and eax, 0FFFFh
        a.emit32(0xFFFF);
        a.epilogue();
        a.alignFunction();
    }

    // sum_to(n): [ebp-04h] total, [ebp-08h] i
    {
        const auto body = a.label(), test = a.label();
        a.bind(sumTo);
        a.prologue(0x08);
        a.emit({0xC7, 0x45, 0xFC});           // mov dword ptr [ebp-04h], 0
        a.emit32(0);
        a.emit({0xC7, 0x45, 0xF8});           // mov dword ptr [ebp-08h], 1
        a.emit32(1);
        a.jmp(test);
        a.bind(body);
        a.emit({0x8B, 0x45, 0xF8});           // mov eax, [ebp-08h]
        a.emit({0x01, 0x45, 0xFC});           // add [ebp-04h], eax
        a.emit({0xFF, 0x45, 0xF8});           // inc dword ptr [ebp-08h]
        a.bind(test);
        a.emit({0x8B, 0x45, 0xF8});           // mov eax, [ebp-08h]
        a.emit({0x3B, 0x45, 0x08});           // cmp eax, [ebp+08h]
        a.jcc(v.sumIncludesN ? JLE : JL, body);
        a.emit({0x8B, 0x45, 0xFC});           // mov eax, [ebp-04h]
        a.epilogue();
        a.alignFunction();
    }

    // elapsed_since(start) -> milliseconds
    a.bind(elapsedSince);
    a.prologue(0);
    a.callImport(at.getTickCount);
    a.emit({0x2B, 0x45, 0x08});               // sub eax, [ebp+08h]
    a.emit({0x5D, 0xC3});                     // pop ebp / ret
    a.alignFunction();

    // show_message(text)
    a.bind(showMessage);
    a.prologue(0);
    a.emit({0x6A, 0x40});                     // push 40h (MB_ICONINFORMATION)
    a.pushAddress(text(str.caption));
    a.emit({0xFF, 0x75, 0x08});               // push dword ptr [ebp+08h]
    a.emit({0x6A, 0x00});                     // push 0 (no owner window)
    a.callImport(at.messageBoxA);
    a.emit({0x5D, 0xC3});                     // pop ebp / ret
    a.alignFunction();

    return a.finish();
}

std::uint32_t get32(const Bytes& b, std::size_t at)
{
    if (at + 4 > b.size())
        throw std::runtime_error("built image shorter than its own layout");
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

PeBuilder builder(Bytes code, Bytes strings)
{
    PeBuilder b(false);
    b.imageBase(kImageBase);
    b.addSection({.name = ".text", .data = std::move(code), .characteristics = 0x60000020});
    b.addSection({.name = ".rdata", .data = std::move(strings), .characteristics = 0x40000040});
    b.imports(sampleImports());
    return b;
}

// The section RVAs and the IAT depend only on the sections' sizes and the import list, not on
// the code's bytes: a first build with the code still pointing nowhere shows where they land.
Addresses locate(std::size_t codeSize, const Bytes& strings)
{
    PeBuilder probe = builder(Bytes(codeSize, 0xCC), strings);
    const Bytes image = probe.build();
    const auto& layout = probe.layout();
    Addresses at;
    at.rdata = kImageBase + get32(image, layout.sectionHeaders.at(1) + 12);
    auto slot = [&](std::size_t dll, std::uint32_t function) {
        const std::uint32_t firstThunk = get32(image, layout.importSectionOffset + 20 * dll + 16);
        return kImageBase + firstThunk + 4 * function;
    };
    at.exitProcess = slot(0, 0);
    at.getTickCount = slot(0, 1);
    at.getStdHandle = slot(0, 2);
    at.writeFile = slot(0, 3);
    at.messageBoxA = slot(1, 0);
    return at;
}

Bytes buildImage(const BuildVariant& v)
{
    const Strings strings = makeStrings(v);
    const std::size_t codeSize = assemble(v, strings, Addresses{}).size();
    const Addresses at = locate(codeSize, strings.data);
    PeBuilder b = builder(assemble(v, strings, at), strings.data);
    Bytes image = b.build();
    using twinscope::fixtures::put16;
    using twinscope::fixtures::put32;
    const auto& layout = b.layout();
    put32(image, layout.ntHeaders + 8, v.timeDateStamp);
    // No .reloc section, so the image can only run at its ImageBase: say so, as a linker does,
    // rather than claim a relocatable image.
    put16(image, layout.ntHeaders + 22, 0x0103); // executable, 32-bit, relocations stripped
    put16(image, layout.optionalHeader + 70, 0x8100); // NX compatible, terminal server aware
    return image;
}

// Written beside the target and renamed over it, so that a failed run never leaves a cut-short
// file for the build to take as up to date.
bool writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::filesystem::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
    if (ec) {
        std::filesystem::remove(part, ec);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: %s OUTDIR\n"
                             "Writes OUTDIR/first.exe and OUTDIR/second.exe, two builds of one "
                             "small PE32 program.\n",
                     argc > 0 ? argv[0] : "twinscope-make-samples");
        return 2;
    }
    try {
        const Bytes first = buildImage(kFirst);
        const Bytes second = buildImage(kSecond);
        // The pair is only useful if the builds line up byte for byte outside the changes.
        if (first.size() != second.size())
            throw std::logic_error("the two builds differ in size");

        const std::filesystem::path dir = argv[1];
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "twinscope-make-samples: cannot create %s: %s\n",
                         dir.string().c_str(), ec.message().c_str());
            return 2;
        }
        const struct {
            const char* name;
            const Bytes& bytes;
        } outputs[] = {{"first.exe", first}, {"second.exe", second}};
        for (const auto& o : outputs) {
            const auto path = dir / o.name;
            if (!writeFile(path, o.bytes)) {
                std::fprintf(stderr, "twinscope-make-samples: cannot write %s\n",
                             path.string().c_str());
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "twinscope-make-samples: %s\n", e.what());
        return 2;
    }
    return 0;
}
