import { invoke } from '../bridge'

export async function restart(): Promise<void> {
  await invoke('plugin:process|restart', {})
}
