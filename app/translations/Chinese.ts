<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>2.0 Stereo</source>
        <translation>2.0 立体声</translation>
    </message>
    <message>
        <source>5.1 Surround</source>
        <translation>5.1 环绕声</translation>
    </message>
    <message>
        <source>7.1 Surround</source>
        <translation>7.1 环绕声</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the existing profile?</source>
        <translation>确定要删除现有的配置文件吗？</translation>
    </message>
    <message>
        <source>Audio Controller: %1</source>
        <translation>音频控制器：%1</translation>
    </message>
    <message>
        <source>Audio Driver Version: %1</source>
        <translation>音频驱动程序版本：%1</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>平衡</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Cinema</source>
        <translation>影院</translation>
    </message>
    <message>
        <source>Control Levels</source>
        <translation>电平控制</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Control Panel</source>
        <translation>Quillon 游戏耳机控制面板</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Software Version: %1</source>
        <translation>Quillon 游戏耳机软件版本：%1</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>默认</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Delete Profile</source>
        <translation>删除配置文件</translation>
    </message>
    <message>
        <source>DirectX Version: %1</source>
        <translation>DirectX 版本：%1</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>均衡器</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Hall</source>
        <translation>音乐厅</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>Virtual surround and matrix decoding by the Quillon audio team.
Quillon and the Q symbol are trademarks of the Quillon project.
Confidential unpublished works.
Copyright 2004 the Quillon project.
All rights reserved.</source>
        <translation>虚拟环绕声和矩阵解码由 Quillon 音频团队开发。
Quillon 和 Q 标志是 Quillon 项目的商标。
保密的未出版作品。
Copyright 2004 Quillon 项目。
保留所有权利。</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>麦克风</translation>
    </message>
    <message>
        <source>Microphone Check</source>
        <translation>麦克风检测</translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation>我的配置文件</translation>
    </message>
    <message>
        <source>New Profile</source>
        <translation>新建配置文件</translation>
    </message>
    <message>
        <source>Now Playing</source>
        <translation>正在播放</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Preset EQ&apos;s cannot be erased.</source>
        <translation>预设均衡器无法删除。</translation>
    </message>
    <message>
        <source>Profile Name</source>
        <translation>配置文件名称</translation>
    </message>
    <message>
        <source>Quadraphonic</source>
        <translation>四声道</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>还原</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Source Type</source>
        <translation>音源类型</translation>
    </message>
    <message>
        <source>Studio</source>
        <translation>录音室</translation>
    </message>
    <message>
        <source>Surround</source>
        <translation>环绕声</translation>
    </message>
    <message>
        <source>Surround sound has not yet been heard</source>
        <translation>尚未听到环绕声</translation>
    </message>
    <message>
        <source>Surround sound last heard at</source>
        <translation>上次听到环绕声的时间</translation>
    </message>
    <message>
        <source>This name already exists.</source>
        <translation>此名称已存在。</translation>
    </message>
    <message>
        <source>This name is not valid.</source>
        <translation>此名称无效。</translation>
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
        <translation>音频服务器：%1</translation>
    </message>
    <message>
        <source>Equalizer band %1</source>
        <translation>均衡器频段 %1</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>最小化</translation>
    </message>
    <message>
        <source>Mute Microphone</source>
        <translation>麦克风静音</translation>
    </message>
    <message>
        <source>Mute Volume</source>
        <translation>静音</translation>
    </message>
    <message>
        <source>Save as New Profile</source>
        <translation>另存为新配置文件</translation>
    </message>
    <message>
        <source>Web Site</source>
        <translation>网站</translation>
    </message>
    <message>
        <source>Import correction curve...</source>
        <translation>导入校正曲线...</translation>
    </message>
    <message>
        <source>Makes a profile from a headphone correction curve file</source>
        <translation>用耳机校正曲线文件创建配置文件</translation>
    </message>
    <message>
        <source>Import correction curve</source>
        <translation>导入校正曲线</translation>
    </message>
    <message>
        <source>Correction curves (*.txt *.csv)</source>
        <translation>校正曲线 (*.txt *.csv)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>所有文件 (*)</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <source>%1 is larger than a correction curve can be.</source>
        <translation>%1 太大，不可能是校正曲线。</translation>
    </message>
    <message>
        <source>%1, line %2: %3</source>
        <translation>%1，第 %2 行：%3</translation>
    </message>
    <message>
        <source>Remaining error: %1 dB RMS, %2 dB at most</source>
        <translation>剩余误差：%1 dB 均方根，最大 %2 dB</translation>
    </message>
    <message>
        <source>Clipping</source>
        <translation>削波</translation>
    </message>
    <message>
        <source>No band is raised: lower the volume.</source>
        <translation>没有提升的频段：请降低音量。</translation>
    </message>
    <message>
        <source>%1 (now +%2 dB)</source>
        <translation>%1（当前 +%2 dB）</translation>
    </message>
    <message>
        <source>Lower the raised bands: %1.</source>
        <translation>请降低已提升的频段：%1。</translation>
    </message>
    <message>
        <source>%1 samples clipped in the last second.</source>
        <translation>最近一秒内有 %1 个采样被削波。</translation>
    </message>
    <message>
        <source>Click to hear this speaker</source>
        <translation>单击可试听此扬声器</translation>
    </message>
    <message>
        <source>Turn surround on to hear the speakers.</source>
        <translation>请打开环绕声以试听扬声器。</translation>
    </message>
    <message>
        <source>This speaker is not in the headset's speaker layout.</source>
        <translation>此扬声器不在耳机的扬声器布局中。</translation>
    </message>
    <message>
        <source>This headset cannot play the speaker test.</source>
        <translation>此耳机无法播放扬声器测试。</translation>
    </message>
    <message>
        <source>Connected to %1.</source>
        <translation>已连接到 %1。</translation>
    </message>
    <message>
        <source>The headset is gone: it was unplugged, or the headset service (sonavexd) stopped.</source>
        <translation>耳机已断开：它被拔出，或耳机服务 (sonavexd) 已停止。</translation>
    </message>
    <message>
        <source>No headset found. Plug it in; if it is plugged in, start the headset service (sonavexd).</source>
        <translation>未找到耳机。请插入耳机；如已插入，请启动耳机服务 (sonavexd)。</translation>
    </message>
    <message>
        <source>This page cannot be found:</source>
        <translation>找不到此页面：</translation>
    </message>
    <message>
        <source>No program to show this page was found:</source>
        <translation>找不到可显示此页面的程序：</translation>
    </message>
</context>
</TS>
