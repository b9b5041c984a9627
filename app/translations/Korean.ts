<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>2.0 Stereo</source>
        <translation>2.0 스테레오</translation>
    </message>
    <message>
        <source>5.1 Surround</source>
        <translation>5.1 서라운드</translation>
    </message>
    <message>
        <source>7.1 Surround</source>
        <translation>7.1 서라운드</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the existing profile?</source>
        <translation>기존 프로필을 삭제하시겠습니까?</translation>
    </message>
    <message>
        <source>Audio Controller: %1</source>
        <translation>오디오 컨트롤러: %1</translation>
    </message>
    <message>
        <source>Audio Driver Version: %1</source>
        <translation>오디오 드라이버 버전: %1</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>밸런스</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Cinema</source>
        <translation>시네마</translation>
    </message>
    <message>
        <source>Control Levels</source>
        <translation>레벨 조절</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Control Panel</source>
        <translation>Quillon 게이밍 헤드셋 제어판</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Software Version: %1</source>
        <translation>Quillon 게이밍 헤드셋 소프트웨어 버전: %1</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>기본값</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Delete Profile</source>
        <translation>프로필 삭제</translation>
    </message>
    <message>
        <source>DirectX Version: %1</source>
        <translation>DirectX 버전: %1</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>이퀄라이저</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>오류</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>Hall</source>
        <translation>홀</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>Virtual surround and matrix decoding by the Quillon audio team.
Quillon and the Q symbol are trademarks of the Quillon project.
Confidential unpublished works.
Copyright 2004 the Quillon project.
All rights reserved.</source>
        <translation>가상 서라운드와 매트릭스 디코딩은 Quillon 오디오 팀이 만들었습니다.
Quillon 및 Q 기호는 Quillon 프로젝트의 상표입니다.
기밀 미공개 저작물입니다.
Copyright 2004 Quillon 프로젝트
모든 권리 보유.</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>마이크</translation>
    </message>
    <message>
        <source>Microphone Check</source>
        <translation>마이크 확인</translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation>내 프로필</translation>
    </message>
    <message>
        <source>New Profile</source>
        <translation>새 프로필</translation>
    </message>
    <message>
        <source>Now Playing</source>
        <translation>현재 재생 중</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Preset EQ&apos;s cannot be erased.</source>
        <translation>프리셋 EQ는 삭제할 수 없습니다.</translation>
    </message>
    <message>
        <source>Profile Name</source>
        <translation>프로필 이름</translation>
    </message>
    <message>
        <source>Quadraphonic</source>
        <translation>쿼드러포닉</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>초기화</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>복원</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>저장</translation>
    </message>
    <message>
        <source>Source Type</source>
        <translation>소스 유형</translation>
    </message>
    <message>
        <source>Studio</source>
        <translation>스튜디오</translation>
    </message>
    <message>
        <source>Surround</source>
        <translation>서라운드</translation>
    </message>
    <message>
        <source>Surround sound has not yet been heard</source>
        <translation>서라운드 사운드가 아직 재생되지 않았습니다</translation>
    </message>
    <message>
        <source>Surround sound last heard at</source>
        <translation>서라운드 사운드를 마지막으로 들은 시간</translation>
    </message>
    <message>
        <source>This name already exists.</source>
        <translation>이미 있는 이름입니다.</translation>
    </message>
    <message>
        <source>This name is not valid.</source>
        <translation>올바른 이름이 아닙니다.</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>볼륨</translation>
    </message>
    <message>
        <source>%1%2 dB</source>
        <translation>%1%2 dB</translation>
    </message>
    <message>
        <source>Audio Server: %1</source>
        <translation>오디오 서버: %1</translation>
    </message>
    <message>
        <source>Equalizer band %1</source>
        <translation>이퀄라이저 대역 %1</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>도움말</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>최소화</translation>
    </message>
    <message>
        <source>Mute Microphone</source>
        <translation>마이크 음소거</translation>
    </message>
    <message>
        <source>Mute Volume</source>
        <translation>소리 음소거</translation>
    </message>
    <message>
        <source>Save as New Profile</source>
        <translation>새 프로필로 저장</translation>
    </message>
    <message>
        <source>Web Site</source>
        <translation>웹 사이트</translation>
    </message>
    <message>
        <source>Import correction curve...</source>
        <translation>보정 곡선 가져오기...</translation>
    </message>
    <message>
        <source>Makes a profile from a headphone correction curve file</source>
        <translation>헤드폰 보정 곡선 파일로 프로필을 만듭니다</translation>
    </message>
    <message>
        <source>Import correction curve</source>
        <translation>보정 곡선 가져오기</translation>
    </message>
    <message>
        <source>Correction curves (*.txt *.csv)</source>
        <translation>보정 곡선 (*.txt *.csv)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>모든 파일 (*)</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1을(를) 읽을 수 없습니다: %2</translation>
    </message>
    <message>
        <source>%1 is larger than a correction curve can be.</source>
        <translation>%1은(는) 보정 곡선이라기에는 너무 큽니다.</translation>
    </message>
    <message>
        <source>%1, line %2: %3</source>
        <translation>%1, %2번째 줄: %3</translation>
    </message>
    <message>
        <source>Remaining error: %1 dB RMS, %2 dB at most</source>
        <translation>남은 오차: %1 dB RMS, 최대 %2 dB</translation>
    </message>
    <message>
        <source>Clipping</source>
        <translation>클리핑</translation>
    </message>
    <message>
        <source>No band is raised: lower the volume.</source>
        <translation>올린 대역이 없습니다. 볼륨을 낮추세요.</translation>
    </message>
    <message>
        <source>%1 (now +%2 dB)</source>
        <translation>%1 (현재 +%2 dB)</translation>
    </message>
    <message>
        <source>Lower the raised bands: %1.</source>
        <translation>올린 대역을 낮추세요: %1.</translation>
    </message>
    <message>
        <source>%1 samples clipped in the last second.</source>
        <translation>지난 1초 동안 %1개 샘플이 클리핑되었습니다.</translation>
    </message>
    <message>
        <source>Click to hear this speaker</source>
        <translation>클릭하면 이 스피커를 들을 수 있습니다</translation>
    </message>
    <message>
        <source>Turn surround on to hear the speakers.</source>
        <translation>스피커를 들으려면 서라운드를 켜세요.</translation>
    </message>
    <message>
        <source>This speaker is not in the headset's speaker layout.</source>
        <translation>이 스피커는 헤드셋의 스피커 배치에 없습니다.</translation>
    </message>
    <message>
        <source>This headset cannot play the speaker test.</source>
        <translation>이 헤드셋은 스피커 테스트를 재생할 수 없습니다.</translation>
    </message>
    <message>
        <source>Connected to %1.</source>
        <translation>%1에 연결됨.</translation>
    </message>
    <message>
        <source>The headset is gone: it was unplugged, or the headset service (sonavexd) stopped.</source>
        <translation>헤드셋이 사라졌습니다. 분리되었거나 헤드셋 서비스(sonavexd)가 중지되었습니다.</translation>
    </message>
    <message>
        <source>No headset found. Plug it in; if it is plugged in, start the headset service (sonavexd).</source>
        <translation>헤드셋을 찾을 수 없습니다. 헤드셋을 연결하세요. 이미 연결되어 있다면 헤드셋 서비스(sonavexd)를 시작하세요.</translation>
    </message>
    <message>
        <source>This page cannot be found:</source>
        <translation>이 페이지를 찾을 수 없습니다:</translation>
    </message>
    <message>
        <source>No program to show this page was found:</source>
        <translation>이 페이지를 표시할 프로그램을 찾을 수 없습니다:</translation>
    </message>
</context>
</TS>
