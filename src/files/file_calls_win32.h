// The system calls that write a save to the disk on Windows, reached through
// one table so that a test can record them (Wine shows neither access rights
// nor alternate data streams, so which replace call is made and with which
// flags cannot be seen from the files) or make one fail as only some file
// systems and setups make it fail.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>

struct FileCalls {
    HANDLE(WINAPI* CreateFileW)(LPCWSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE template_file);
    BOOL(WINAPI* WriteFile)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped);
    // A file written in place: its old bytes read first, to be put back if
    // the write fails, its new length reserved (FileAllocationInfo) before
    // anything is overwritten, and its end set last.
    BOOL(WINAPI* ReadFile)(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                           LPOVERLAPPED overlapped);
    BOOL(WINAPI* SetFilePointerEx)(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER moved,
                                   DWORD method);
    BOOL(WINAPI* SetFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                             LPVOID info, DWORD size);
    BOOL(WINAPI* SetEndOfFile)(HANDLE file);
    BOOL(WINAPI* FlushFileBuffers)(HANDLE file);
    BOOL(WINAPI* CloseHandle)(HANDLE file);
    // What the file a handle names is, and where it really lies.
    DWORD(WINAPI* GetFileType)(HANDLE file);
    BOOL(WINAPI* GetFileInformationByHandle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
    // A file's owner, which ReplaceFileW does not hand on.
    DWORD(WINAPI* GetSecurityInfo)(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted,
                                   PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                   PSECURITY_DESCRIPTOR* descriptor);
    DWORD(WINAPI* GetFinalPathNameByHandleW)(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
    DWORD(WINAPI* GetFileAttributesW)(LPCWSTR path);
    BOOL(WINAPI* SetFileAttributesW)(LPCWSTR path, DWORD attributes);
    BOOL(WINAPI* ReplaceFileW)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                               DWORD flags, LPVOID exclude, LPVOID reserved);
    BOOL(WINAPI* MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
    BOOL(WINAPI* DeleteFileW)(LPCWSTR path);
};

// The system's own calls unless a test puts its own in.
extern FileCalls file_calls;
