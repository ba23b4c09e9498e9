// A page for measuring the frame strip alone: a 10-minute clip at 60 fps with generated
// thumbnails (served only by the development server, never built into the program).
import { render } from 'preact';
import '../styles/theme.css';
import './editor.css';
import { FrameTool } from './FrameTool';

const palette = Array.from({ length: 12 }, (_, i) => {
  const c = document.createElement('canvas');
  c.width = 120;
  c.height = 68;
  const g = c.getContext('2d')!;
  g.fillStyle = `hsl(${i * 30} 60% 45%)`;
  g.fillRect(0, 0, 120, 68);
  g.fillStyle = '#fff';
  g.font = '20px sans-serif';
  g.fillText(String(i), 50, 40);
  return c.toDataURL('image/png');
});

const params = new URLSearchParams(location.search);
const secs = Number(params.get('secs') ?? 600);
const fps = Number(params.get('fps') ?? 60);

render(
  <section class="editor">
    <FrameTool
      fps={fps}
      trimStart={0}
      trimEnd={secs}
      removed={[{ start_secs: 10, end_secs: 12 }]}
      initiallyOpen
      loadChunk={(start) => new Promise((resolve) => setTimeout(() => resolve(Array.from({ length: 80 }, (_, i) => palette[(start + i) % palette.length])), 30))}
      thumbUrl={(p) => p}
      onRemovedChange={() => {}}
      onSeek={() => {}}
    />
  </section>,
  document.getElementById('app')!,
);
