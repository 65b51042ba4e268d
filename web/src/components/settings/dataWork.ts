// One flag for the data tab's long jobs: while a backup, a restore or a rebuild runs, the buttons
// that start another wait.
import { reactive } from 'vue'

export const dataWork = reactive({ running: false })

/** Runs the job with the flag raised; a job asked for while another runs is not started. */
export async function runDataJob(job: () => Promise<void>): Promise<void> {
  if (dataWork.running) return
  dataWork.running = true
  try {
    await job()
  } finally {
    dataWork.running = false
  }
}
