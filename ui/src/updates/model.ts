// Texts of the update panel and banner.
export type UpdateState = 'idle' | 'checking' | 'current' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdateInfo {
  version: string;
  current_version: string;
  release_url: string;
  download_url: string | null;
  // The file's size as the release lists it; the download must arrive at exactly this size.
  download_size?: number | null;
}

export function panelTitle(state: UpdateState, info: UpdateInfo | null): string {
  switch (state) {
    case 'ready':
      return 'Restart to finish updating';
    case 'checking':
      return 'Checking for updates';
    case 'downloading':
      return `Downloading Marbloft ${info?.version ?? ''}`.trim();
    case 'current':
      return 'Marbloft is up to date';
    case 'error':
      return info ? 'Could not download update' : 'Could not check for updates';
    case 'available':
      return info ? `Marbloft ${info.version} is available` : 'App updates';
    default:
      return 'App updates';
  }
}

export function panelSubtitle(state: UpdateState, info: UpdateInfo | null): string {
  switch (state) {
    case 'available':
      return info ? `Installed version ${info.current_version}` : '';
    case 'ready':
      return 'Finish any recording or export, then restart Marbloft to install the update.';
    case 'downloading':
      return 'You can return to Marbloft while it downloads.';
    case 'error':
      return 'Check your connection and try again.';
    default:
      return '';
  }
}

export function bannerText(state: UpdateState, info: UpdateInfo | null): string {
  if (state === 'ready') return 'Update ready to install';
  return `Marbloft ${info?.version ?? ''} is available`.replace('  ', ' ');
}

// Whether an "update-available" event is taken in this state.
export function acceptsAnnouncement(state: UpdateState): boolean {
  return state !== 'ready' && state !== 'downloading';
}
