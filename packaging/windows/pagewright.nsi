; The Windows installer of RVK-318 Pagewright, built by scripts/windows.sh with makensis:
;   makensis -DVERSION=<x.y.z> -DSTAGE=<folder of the installed files> -DICON=<pagewright.ico>
;            -DOUTFILE=<pagewright-setup-x.y.z.exe> packaging/windows/pagewright.nsi
; STAGE holds files.nsh and unfiles.nsh beside the files: the lines that install them and remove exactly
; them again, so the uninstaller never touches a file it did not install (the settings a user keeps
; beside the program, the records in the user's application-data folder).
Unicode true
!include "LogicLib.nsh"
; A 64-bit installer: the program is 64-bit, and so are the Wine installations it is tested in.
Target amd64-unicode
SetCompressor /SOLID lzma
!define PRODUCT "RVK-318 Pagewright"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pagewright"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Pagewright"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show

; The programs of the installation hold this mutex while they run (ProgramStart::MarkRunning): files that
; a running program holds cannot all be replaced or removed, and the ones that can would leave a mixed
; installation. Asked until the programs are closed or the user gives up; silent (/S), it gives up at
; once: the installer ends with status 2 and has changed nothing.
!define RUNNING_MUTEX "Global\Pagewright.Running"
!macro WaitForNoRunningProgram
    ${Do}
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
        ${If} $0 P= 0
            ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r0)'
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "${PRODUCT} is running. Close the program, the station and the station window, then choose Retry." \
            /SD IDCANCEL IDRETRY retry
        SetErrorLevel 2
        Quit
        retry:
    ${Loop}
!macroend

Function .onInit
    !insertmacro WaitForNoRunningProgram
FunctionEnd

Function un.onInit
    !insertmacro WaitForNoRunningProgram
FunctionEnd

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Pagewright"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    !include "${STAGE}/files.nsh"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\pagewright.exe" "" "$INSTDIR\pagewright.exe" 0
    CreateShortCut "$SMPROGRAMS\${PRODUCT} Station.lnk" "$INSTDIR\pagewright-station-window.exe" "" \
        "$INSTDIR\pagewright.exe" 0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pagewright.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${PRODUCT} Station.lnk"
    !include "${STAGE}/unfiles.nsh"
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: a settings file kept beside the program stays, and with it its folder.
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
