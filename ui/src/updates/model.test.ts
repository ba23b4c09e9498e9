import { describe, expect, it } from 'vitest';
import { acceptsAnnouncement, bannerText, panelSubtitle, panelTitle, type UpdateState } from './model';

const info = { version: '0.2.0', current_version: '0.1.0', release_url: 'https://x/r', download_url: 'https://x/d' };

describe('update panel texts', () => {
  it.each<[UpdateState, typeof info | null, string, string]>([
    ['ready', info, 'Restart to finish updating', 'Finish any recording or export, then restart Marbloft to install the update.'],
    ['checking', null, 'Checking for updates', ''],
    ['downloading', info, 'Downloading Marbloft 0.2.0', 'You can return to Marbloft while it downloads.'],
    ['current', null, 'Marbloft is up to date', ''],
    ['error', info, 'Could not download update', 'Check your connection and try again.'],
    ['error', null, 'Could not check for updates', 'Check your connection and try again.'],
    ['available', info, 'Marbloft 0.2.0 is available', 'Installed version 0.1.0'],
    ['idle', null, 'App updates', ''],
  ])('%s', (s, i, title, sub) => {
    expect(panelTitle(s, i)).toBe(title);
    expect(panelSubtitle(s, i)).toBe(sub);
  });
  it.each<[UpdateState, string]>([
    ['ready', 'Update ready to install'],
    ['available', 'Marbloft 0.2.0 is available'],
  ])('banner %s', (s, text) => expect(bannerText(s, info)).toBe(text));
  it.each<[UpdateState, boolean]>([
    ['idle', true], ['current', true], ['available', true], ['error', true], ['downloading', false], ['ready', false],
  ])('announcement in %s', (s, ok) => expect(acceptsAnnouncement(s)).toBe(ok));
});
