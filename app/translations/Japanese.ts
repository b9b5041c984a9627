<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>2.0 Stereo</source>
        <translation>2.0 ステレオ</translation>
    </message>
    <message>
        <source>5.1 Surround</source>
        <translation>5.1 サラウンド</translation>
    </message>
    <message>
        <source>7.1 Surround</source>
        <translation>7.1 サラウンド</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the existing profile?</source>
        <translation>既存のプロファイルを削除してもよろしいですか？</translation>
    </message>
    <message>
        <source>Audio Controller: %1</source>
        <translation>オーディオ コントローラー: %1</translation>
    </message>
    <message>
        <source>Audio Driver Version: %1</source>
        <translation>オーディオ ドライバーのバージョン: %1</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>バランス</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Cinema</source>
        <translation>シネマ</translation>
    </message>
    <message>
        <source>Control Levels</source>
        <translation>レベル調整</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Control Panel</source>
        <translation>Quillon ヘッドセット コントロールパネル</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Software Version: %1</source>
        <translation>Quillon ゲーミングヘッドセット ソフトウェアバージョン: %1</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>デフォルト</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>削除</translation>
    </message>
    <message>
        <source>Delete Profile</source>
        <translation>プロファイルの削除</translation>
    </message>
    <message>
        <source>DirectX Version: %1</source>
        <translation>DirectX のバージョン: %1</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>イコライザー</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>エラー</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>終了</translation>
    </message>
    <message>
        <source>Hall</source>
        <translation>ホール</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>情報</translation>
    </message>
    <message>
        <source>Virtual surround and matrix decoding by the Quillon audio team.
Quillon and the Q symbol are trademarks of the Quillon project.
Confidential unpublished works.
Copyright 2004 the Quillon project.
All rights reserved.</source>
        <translation>バーチャルサラウンドとマトリックスデコードは Quillon オーディオチームによるものです。
Quillon および Q シンボルは Quillon プロジェクトの商標です。
機密扱いの未公開著作物です。
Copyright 2004 Quillon プロジェクト
無断複写・転載を禁じます。</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>マイク</translation>
    </message>
    <message>
        <source>Microphone Check</source>
        <translation>マイク チェック</translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation>マイ プロファイル</translation>
    </message>
    <message>
        <source>New Profile</source>
        <translation>新しいプロファイル</translation>
    </message>
    <message>
        <source>Now Playing</source>
        <translation>再生中</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Preset EQ&apos;s cannot be erased.</source>
        <translation>プリセットのイコライザーは削除できません。</translation>
    </message>
    <message>
        <source>Profile Name</source>
        <translation>プロファイル名</translation>
    </message>
    <message>
        <source>Quadraphonic</source>
        <translation>4 チャンネル</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>リセット</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>復元</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Source Type</source>
        <translation>ソースの種類</translation>
    </message>
    <message>
        <source>Studio</source>
        <translation>スタジオ</translation>
    </message>
    <message>
        <source>Surround</source>
        <translation>サラウンド</translation>
    </message>
    <message>
        <source>Surround sound has not yet been heard</source>
        <translation>サラウンド音声はまだ再生されていません</translation>
    </message>
    <message>
        <source>Surround sound last heard at</source>
        <translation>サラウンド音声の最終再生日時</translation>
    </message>
    <message>
        <source>This name already exists.</source>
        <translation>この名前は既に存在します。</translation>
    </message>
    <message>
        <source>This name is not valid.</source>
        <translation>この名前は無効です。</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>音量</translation>
    </message>
    <message>
        <source>%1%2 dB</source>
        <translation>%1%2 dB</translation>
    </message>
    <message>
        <source>Audio Server: %1</source>
        <translation>オーディオ サーバー: %1</translation>
    </message>
    <message>
        <source>Equalizer band %1</source>
        <translation>イコライザー バンド %1</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>ヘルプ</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>最小化</translation>
    </message>
    <message>
        <source>Mute Microphone</source>
        <translation>マイクをミュート</translation>
    </message>
    <message>
        <source>Mute Volume</source>
        <translation>音声をミュート</translation>
    </message>
    <message>
        <source>Save as New Profile</source>
        <translation>新しいプロファイルとして保存</translation>
    </message>
    <message>
        <source>Web Site</source>
        <translation>Web サイト</translation>
    </message>
    <message>
        <source>Import correction curve...</source>
        <translation>補正カーブを読み込む...</translation>
    </message>
    <message>
        <source>Makes a profile from a headphone correction curve file</source>
        <translation>ヘッドホン補正カーブのファイルからプロファイルを作成します</translation>
    </message>
    <message>
        <source>Import correction curve</source>
        <translation>補正カーブの読み込み</translation>
    </message>
    <message>
        <source>Correction curves (*.txt *.csv)</source>
        <translation>補正カーブ (*.txt *.csv)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>すべてのファイル (*)</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>%1 is larger than a correction curve can be.</source>
        <translation>%1 は補正カーブとしては大きすぎます。</translation>
    </message>
    <message>
        <source>%1, line %2: %3</source>
        <translation>%1、%2 行目: %3</translation>
    </message>
    <message>
        <source>Remaining error: %1 dB RMS, %2 dB at most</source>
        <translation>残りの誤差: %1 dB (RMS)、最大 %2 dB</translation>
    </message>
    <message>
        <source>Clipping</source>
        <translation>クリッピング</translation>
    </message>
    <message>
        <source>No band is raised: lower the volume.</source>
        <translation>持ち上げたバンドはありません。音量を下げてください。</translation>
    </message>
    <message>
        <source>%1 (now +%2 dB)</source>
        <translation>%1 (現在 +%2 dB)</translation>
    </message>
    <message>
        <source>Lower the raised bands: %1.</source>
        <translation>持ち上げたバンドを下げてください: %1。</translation>
    </message>
    <message>
        <source>%1 samples clipped in the last second.</source>
        <translation>直前の 1 秒間に %1 サンプルがクリップしました。</translation>
    </message>
    <message>
        <source>Click to hear this speaker</source>
        <translation>クリックするとこのスピーカーを試聴できます</translation>
    </message>
    <message>
        <source>Turn surround on to hear the speakers.</source>
        <translation>スピーカーを試聴するにはサラウンドをオンにしてください。</translation>
    </message>
    <message>
        <source>This speaker is not in the headset's speaker layout.</source>
        <translation>このスピーカーはヘッドセットのスピーカー配置にありません。</translation>
    </message>
    <message>
        <source>This headset cannot play the speaker test.</source>
        <translation>このヘッドセットではスピーカーテストを再生できません。</translation>
    </message>
    <message>
        <source>Connected to %1.</source>
        <translation>%1 に接続しました。</translation>
    </message>
    <message>
        <source>The headset is gone: it was unplugged, or the headset service (sonavexd) stopped.</source>
        <translation>ヘッドセットが見つからなくなりました。取り外されたか、ヘッドセット サービス (sonavexd) が停止しました。</translation>
    </message>
    <message>
        <source>No headset found. Plug it in; if it is plugged in, start the headset service (sonavexd).</source>
        <translation>ヘッドセットが見つかりません。接続してください。接続済みの場合は、ヘッドセット サービス (sonavexd) を起動してください。</translation>
    </message>
    <message>
        <source>This page cannot be found:</source>
        <translation>このページが見つかりません:</translation>
    </message>
    <message>
        <source>No program to show this page was found:</source>
        <translation>このページを表示するプログラムが見つかりません:</translation>
    </message>
</context>
</TS>
