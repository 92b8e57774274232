; The Windows installer of RVK-318 Pagewright, built by scripts/windows.sh with makensis:
;   makensis -DVERSION=<x.y.z> -DSTAGE=<folder of the installed files> -DICON=<pagewright.ico>
;            -DOUTFILE=<pagewright-setup-x.y.z.exe> packaging/windows/pagewright.nsi
; STAGE holds files.nsh and unfiles.nsh beside the files: files.nsh names each file once, as
;   !insertmacro PagewrightFile "<its folder in the installation>" "<its name there>" "<its source>"
; and unfiles.nsh removes exactly them again, so the uninstaller never touches a file it did not install
; (the settings a user keeps beside the program, the records in the user's application-data folder).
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

; An installation over an earlier one replaces every file or none: a file that cannot be replaced (held
; open by another program, refused by the file system) would otherwise leave a mix of two versions that
; runs as neither. The new files are first unpacked into a folder beside the installed ones; then each
; installed file is moved aside and the new one moved into its place, by name on the same volume; after
; the first move that fails, every file goes back where it was. The installer then says which file and
; why, and ends with status 2, the earlier installation as it was.
!define NEW_FILES "~installing"
!define OLD_FILES "~replaced"

; files.nsh is read once per pass, each file given to the pass's macro.
!macro PagewrightFile FOLDER NAME SOURCE
    !insertmacro Pagewright${PAGEWRIGHT_PASS} "${FOLDER}" "${NAME}" "${SOURCE}"
!macroend

; Pass 1: each new file unpacked into the folder of new files; the first that cannot be sets $R0 and $R1.
!macro PagewrightUnpack FOLDER NAME SOURCE
    ${If} $R0 == ""
        SetOutPath "$INSTDIR\${NEW_FILES}\${FOLDER}"
        ClearErrors
        File "${SOURCE}"
        ${If} ${Errors}
            StrCpy $R0 "${NAME}"
            StrCpy $R1 "it could not be written beside the installation"
        ${EndIf}
    ${EndIf}
!macroend

; Moves the file $0 to $1 by name; when it cannot, the file's name and the system's reason in $R0, $R1.
!macro PagewrightMove NAME
    System::Call 'kernel32::MoveFileExW(w r0, w r1, i 0) i .r2 ?e'
    Pop $3
    ${If} $2 == 0
        StrCpy $R0 "${NAME}"
        ${If} $3 == 32
            StrCpy $R1 "another program has it open (error 32)"
        ${ElseIf} $3 == 5
            StrCpy $R1 "access is denied (error 5)"
        ${Else}
            StrCpy $R1 "system error $3"
        ${EndIf}
    ${EndIf}
!macroend

; Pass 2: the installed file moved aside, and the new one into its place.
!macro PagewrightSwapIn FOLDER NAME SOURCE
    ${If} $R0 == ""
        CreateDirectory "$INSTDIR\${FOLDER}"
        ${If} ${FileExists} "$INSTDIR\${NAME}"
            CreateDirectory "$INSTDIR\${OLD_FILES}\${FOLDER}"
            StrCpy $0 "$INSTDIR\${NAME}"
            StrCpy $1 "$INSTDIR\${OLD_FILES}\${NAME}"
            !insertmacro PagewrightMove "${NAME}"
        ${EndIf}
    ${EndIf}
    ${If} $R0 == ""
        StrCpy $0 "$INSTDIR\${NEW_FILES}\${NAME}"
        StrCpy $1 "$INSTDIR\${NAME}"
        !insertmacro PagewrightMove "${NAME}"
    ${EndIf}
!macroend

; Pass 3, after a move failed: a new file that was moved in (no longer among the new files) is taken out,
; and the installed one moved aside goes back.
!macro PagewrightPutBack FOLDER NAME SOURCE
    ${IfNot} ${FileExists} "$INSTDIR\${NEW_FILES}\${NAME}"
        Delete "$INSTDIR\${NAME}"
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\${OLD_FILES}\${NAME}"
        Rename "$INSTDIR\${OLD_FILES}\${NAME}" "$INSTDIR\${NAME}"
    ${EndIf}
!macroend

Section "Pagewright"
    SetShellVarContext all
    ; A file that cannot be written sets the error flag instead of asking.
    SetOverwrite try
    StrCpy $R0 ""
    ; What an installation stopped half-way may have left.
    RMDir /r "$INSTDIR\${NEW_FILES}"
    RMDir /r "$INSTDIR\${OLD_FILES}"
    !define PAGEWRIGHT_PASS Unpack
    !include "${STAGE}/files.nsh"
    !undef PAGEWRIGHT_PASS
    ${If} $R0 == ""
        !define PAGEWRIGHT_PASS SwapIn
        !include "${STAGE}/files.nsh"
        !undef PAGEWRIGHT_PASS
        ${If} $R0 != ""
            !define PAGEWRIGHT_PASS PutBack
            !include "${STAGE}/files.nsh"
            !undef PAGEWRIGHT_PASS
        ${EndIf}
    ${EndIf}
    SetOutPath "$INSTDIR"
    RMDir /r "$INSTDIR\${NEW_FILES}"
    RMDir /r /REBOOTOK "$INSTDIR\${OLD_FILES}"
    ${If} $R0 != ""
        ; A folder made for this installation alone goes too.
        RMDir "$INSTDIR"
        DetailPrint "$R0 could not be replaced: $R1"
        MessageBox MB_OK|MB_ICONSTOP \
            "${PRODUCT} could not be installed: $R0 could not be replaced, $R1.$\r$\nThe installed version is left as it was." \
            /SD IDOK
        SetErrorLevel 2
        Abort
    ${EndIf}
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
