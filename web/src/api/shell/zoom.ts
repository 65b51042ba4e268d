import { invoke } from '../bridge'

export async function setZoom(value: number): Promise<void> {
  await invoke('plugin:webview|set_zoom', { value })
}
