/*
 * Carries out the real runtime steps, keeping state in the steps object between ensure_runtime's
 * calls. download makes a fresh folder beneath the temporary folder, fetches the link with WinINet
 * into a new file there, then reopens that file with read sharing only and keeps the handle in
 * held_. verify checks the signature through that same handle and sets verified_ only when
 * judge_signer accepts the signer. run refuses to start anything until verified_ is set.
 */
#include "packaging/windows/system_steps.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wininet.h>
#include <wintrust.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/random.h"
#include "base/win32/text.h"
#include "browser/chromium/win32/runtime_search.h"

namespace quilmar::packaging::windows {

namespace {

using base::win32::system_error_text;
using base::win32::utf16_to_utf8;
using base::win32::utf8_to_utf16;

// The policy keys name programs by their executable's file name.
constexpr std::string_view kProgramFileName = "quilmar.exe";

// Reads GetLastError itself, so it must come straight after the failing call, before another call
// can overwrite the thread's last error.
base::Error last_error(std::string_view what) {
  return base::Error(std::string(what) + ": " + system_error_text(GetLastError()));
}

// Closes a WinINet handle at scope end, so each early return in download releases both session and
// request; copying is deleted so no handle is closed twice.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_) InternetCloseHandle(handle_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

// A folder of our own beneath the user's temporary folder; a name that
// exists already is never reused.
base::Result<std::wstring> make_folder() {
  std::array<wchar_t, MAX_PATH + 1> temp{};
  const DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  // When the buffer is too small, GetTempPathW returns the size it needs, null included, so a
  // length above the buffer size means the path did not fit.
  if (length == 0 || length > temp.size()) return last_error("GetTempPathW");
  // Each attempt writes 8 random bytes as 16 hex digits, a byte 0xa7 giving a then 7; only an
  // existing name leads to another try, and 8 clashes end in an error.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<std::uint8_t, 8> bytes{};
    if (auto s = base::fill_random(bytes); !s.ok()) return s.error();
    std::wstring folder(temp.data(), length);
    folder += L"quilmar-runtime-";
    for (std::uint8_t b : bytes) {
      constexpr wchar_t kHex[] = L"0123456789abcdef";
      folder += kHex[b >> 4];
      folder += kHex[b & 15];
    }
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return last_error("CreateDirectoryW");
  }
  return base::Error("no new temporary folder could be made");
}

// The returned length counts the terminating null, so 1 means the attribute is missing or empty
// and gives an empty string.
std::string name_of(PCCERT_CONTEXT certificate, const char* attribute, DWORD flags) {
  std::array<wchar_t, 512> name{};
  const DWORD length =
      CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, flags, const_cast<char*>(attribute),
                         name.data(), static_cast<DWORD>(name.size()));
  return length > 1 ? utf16_to_utf8(std::wstring_view(name.data(), length - 1)) : std::string();
}

// True as soon as either policy check runs and reports no error; a failed call counts the same as
// a nonzero dwError.
bool ends_at_microsoft_root(PCCERT_CHAIN_CONTEXT chain) {
  // Without the flag Windows accepts its product roots; with it, the
  // application root (2011) that signs Microsoft's other software.
  for (DWORD flags :
       {DWORD{0}, DWORD{MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG}}) {
    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof(para);
    para.dwFlags = flags;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, chain, &para, &status) &&
        status.dwError == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

// VERIFY keeps WinVerifyTrust's state so the signer can be read from it afterwards; the CLOSE call
// releases that state and must run on every path, which is why the result is built in a variable
// rather than returned early.
base::Result<SignerNames> verified_signer(HANDLE file, const std::wstring& path) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof(file_info);
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  // Remains this error when the check passed but no signer or leaf certificate could be read from
  // the state.
  base::Result<SignerNames> result = base::Error("the signature could not be read");
  if (status != ERROR_SUCCESS) {
    result = base::Error("its signature does not verify: " +
                         system_error_text(static_cast<DWORD>(status)));
  } else if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
    // Index 0 of each: the first signer, then that signer's own certificate.
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    CRYPT_PROVIDER_CERT* leaf = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (leaf && leaf->pCert) {
      SignerNames names;
      names.subject_common_name = name_of(leaf->pCert, szOID_COMMON_NAME, 0);
      names.subject_organisation = name_of(leaf->pCert, szOID_ORGANIZATION_NAME, 0);
      names.issuer_organisation =
          name_of(leaf->pCert, szOID_ORGANIZATION_NAME, CERT_NAME_ISSUER_FLAG);
      names.microsoft_root = signer->pChainContext && ends_at_microsoft_root(signer->pChainContext);
      result = std::move(names);
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

SystemRuntimeSteps::SystemRuntimeSteps(std::function<void(std::string_view)> log,
                                       SystemStepLimits limits)
    : log_(std::move(log)), limits_(limits) {}

SystemRuntimeSteps::~SystemRuntimeSteps() {
  // The held handle shares reading only and would block the deletion, so it is closed first; the
  // folder goes last because RemoveDirectoryW removes only an empty folder.
  if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
  if (!file_.empty()) DeleteFileW(file_.c_str());
  if (!folder_.empty()) RemoveDirectoryW(folder_.c_str());
}

bool SystemRuntimeSteps::runtime_present() {
  const auto reader = browser::chromium::win32::system_runtime_reader();
  return browser::chromium::win32::find_runtime(*reader, kProgramFileName).has_value();
}

base::Status SystemRuntimeSteps::download(std::string_view link) {
  if (!link.starts_with("https://") && !link.starts_with("http://")) {
    return base::Error("not a web address: " + std::string(link));
  }
  auto folder = make_folder();
  if (!folder.ok()) return folder.error();
  // Set before any network work, so the destructor removes the folder and file even when a later
  // step fails.
  folder_ = std::move(*folder);
  file_ = folder_ + L"\\" + std::wstring(kBootstrapperFileName);

  // The user's own settings (proxy) apply, as for their browser.
  InternetHandle session(
      InternetOpenW(L"QUILMAR Setup", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session.get()) return last_error("InternetOpenW");
  // Each of the three timeouts is 30 s and bounds one stalled call; the loop's deadline bounds the
  // download as a whole.
  DWORD timeout = 30000;
  for (DWORD option : {DWORD{INTERNET_OPTION_CONNECT_TIMEOUT}, DWORD{INTERNET_OPTION_SEND_TIMEOUT},
                       DWORD{INTERNET_OPTION_RECEIVE_TIMEOUT}}) {
    InternetSetOptionW(session.get(), option, &timeout, sizeof(timeout));
  }
  const std::wstring address = utf8_to_utf16(link);
  InternetHandle request(InternetOpenUrlW(session.get(), address.c_str(), nullptr, 0,
                                          INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                              INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI,
                                          0));
  if (!request.get()) return last_error("the request failed");
  DWORD code = 0;
  DWORD size = sizeof(code);
  if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size,
                      nullptr)) {
    return last_error("no answer");
  }
  if (code != 200) return base::Error("the server answered " + std::to_string(code));

  // CREATE_NEW fails on a name that already exists, and no sharing keeps others out while the file
  // is written.
  HANDLE out = CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return last_error("CreateFileW");
  const auto deadline = std::chrono::steady_clock::now() + limits_.download_deadline;
  // Reads 64 KiB at a time; the limit is checked on the running total before a chunk is written,
  // so with the default 64 MiB the file never exceeds it, and the deadline is checked once per
  // chunk.
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  base::Status written;
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
      written = last_error("the download broke off");
      break;
    }
    if (read == 0) break;
    total += read;
    if (total > limits_.largest_download) {
      written = base::Error("the answer is larger than an installer of the runtime can be");
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      written = base::Error("the download took too long");
      break;
    }
    DWORD wrote = 0;
    if (!WriteFile(out, buffer.data(), read, &wrote, nullptr) || wrote != read) {
      written = last_error("WriteFile");
      break;
    }
  }
  // Closed on every path before the result is looked at, so the file can be reopened below.
  CloseHandle(out);
  if (!written.ok()) return written;
  // From here on nobody may change it: read sharing only, until the end.
  held_ = CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  // On failure held_ stays INVALID_HANDLE_VALUE, and verify then reports that nothing was
  // downloaded.
  if (held_ == INVALID_HANDLE_VALUE) return last_error("CreateFileW");
  note("Downloaded " + std::to_string(total) + " bytes.");
  return {};
}

base::Status SystemRuntimeSteps::verify() {
  if (held_ == INVALID_HANDLE_VALUE) return base::Error("nothing was downloaded");
  // Checks through the handle held since download, so the file run later is the one that was
  // checked.
  auto signer = verified_signer(held_, file_);
  if (!signer.ok()) return signer.error();
  if (auto s = judge_signer(*signer); !s.ok()) return s;
  verified_ = true;
  return {};
}

base::Status SystemRuntimeSteps::run() {
  // The order is the caller's, but an unchecked file is never started.
  if (!verified_) return base::Error("the download was not verified");
  // Quoted so spaces in the temporary path do not split it; non-const because CreateProcessW may
  // write into the command-line buffer.
  std::wstring command = L"\"" + file_ + L"\" " + std::wstring(kBootstrapperSwitches);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // Naming the file as the application means CreateProcessW does not search for the program.
  if (!CreateProcessW(file_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder_.c_str(), &startup, &process)) {
    return last_error("CreateProcessW");
  }
  CloseHandle(process.hThread);
  // The default 15 minutes becomes a wait of 900000 ms.
  const DWORD waited =
      WaitForSingleObject(process.hProcess, static_cast<DWORD>(limits_.run_deadline.count()));
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  // A timeout is reported before the exit code is looked at; the process is not ended here.
  if (waited != WAIT_OBJECT_0) return base::Error("it did not end in time");
  if (status != 0) return base::Error("it ended with status " + std::to_string(status));
  return {};
}

}  // namespace quilmar::packaging::windows
